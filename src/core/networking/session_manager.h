#pragma once

#include "base/event_loop_wakeup.h"
#include "core/networking/payload_reader.h"
#include "core/networking/tls_server.h"
#include "core/networking/wrong_pin_guard.h"
#include "models/device_handshake.h"
#include "models/strict_json.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSslSocket>
#include <QString>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace zandivo {

class AdmissionControl;
class CommandExecutor;
class TrustedDeviceStore;

// One registered connection as the rest of the program sees it.
struct ConnectedDevice {
    QString deviceID;
    QString displayName;

    bool operator==(const ConnectedDevice&) const = default;
};

// A phone waiting to be paired, as the window shows it. It is approved once both steps are
// done, in either order: the phone sent the right PIN, and the user allowed it.
struct PairingRequest {
    quint64 id = 0;
    QString deviceName;
    QString address;
    QString pin;
    bool pinEntered = false;
    bool allowed = false;

    bool operator==(const PairingRequest&) const = default;
};

// How long a session may wait for each thing; tests shorten them.
struct SessionTimeLimits {
    // From the end of TLS to the phone's handshake.
    std::chrono::milliseconds handshake = std::chrono::seconds(10);
    // From the challenge to both the right PIN and the user's consent.
    std::chrono::milliseconds pairing = std::chrono::minutes(2);
    // A phone that leaves its results unread (more of them than a session holds back) for this
    // long is dropped.
    std::chrono::milliseconds unreadResults = std::chrono::seconds(30);
    // The one wait for queued bytes when a connection is closed; then it is aborted.
    std::chrono::milliseconds closeLinger = std::chrono::seconds(2);
    // Wrong PINs count within the window; too many, and the address gets no challenge for
    // the block.
    std::chrono::milliseconds wrongPinWindow = std::chrono::minutes(10);
    std::chrono::milliseconds wrongPinBlock = std::chrono::seconds(60);
};

// Runs the conversation with every connected phone: the handshake, the trusted fast path
// or pairing with the PIN and the user's consent, then the commands. Keeps the registry of
// live approved connections, one per device, and the pending pairing requests, and reports
// through its signals, which run inside the session that raises them.
class SessionManager : public QObject {
    Q_OBJECT

public:
    // The fingerprint is the certificate manager's own, not a copy.
    SessionManager(const CommandExecutor& commandExecutor, const QByteArray& serverFingerprint,
                   TrustedDeviceStore& trustedDeviceStore, AdmissionControl& admission,
                   SessionTimeLimits limits = {}, QObject* parent = nullptr);

    // Serves one accepted connection until it ends; never fails. The listener starts it
    // and does not wait for it. The session owns the connection and closes it at its end.
    QCoro::Task<> handleConnection(Connection connection);

    // Forgets the device (persisted) and drops its live connection; a store failure is
    // raised with the registry unchanged.
    QCoro::Task<> revokeDevice(std::string deviceID);
    // Drops every connection, registered or not, and returns once all their sessions have
    // ended, so that none is left waiting when the event loop stops; always reports the
    // (empty) list once.
    QCoro::Task<> disconnectAll();

    // The user's answer to a pending pairing request; a request that is gone or already
    // answered is left alone. Denying takes the request off the list at once; the phone
    // hears "denied" when its PIN answer arrives, or at the time limit.
    void allowPairing(quint64 requestID);
    void denyPairing(quint64 requestID);

signals:
    // A new phone asks to be paired; the list already holds its request.
    void pairingRequested(const QString& deviceName);
    // The requests waiting for the user, oldest first.
    void pairingRequestsChanged(const QList<PairingRequest>& requests);
    // An address gave too many wrong PINs and gets no challenge for a while.
    void pinGuessingBlocked(const QString& address);
    // The set of registered connections changed: every one of them, sorted by display name
    // in UTF-16 code units (equal names all kept).
    void connectionsChanged(const QList<ConnectedDevice>& devices);
    // A command other than "ping" and "unpair" arrived; its label, or its type when it has none.
    void commandReceived(const QString& label);

private:
    // One connection's conversation, and what a failed one still has to undo.
    struct Session {
        explicit Session(QSslSocket& socket);

        QSslSocket& connection;
        // Kept, since a closed socket forgets it.
        QHostAddress address;
        PayloadReader reader;
        std::string deviceID;
        // Its pairing request, from the challenge until it is settled.
        std::optional<quint64> pairingID;
    };

    enum class Consent { Pending, Allowed, Denied };
    // A pairing request, owned by the manager and settled by its session alone.
    struct Pairing {
        std::string deviceName;
        QString address;
        const QSslSocket* connection = nullptr;
        bool pinEntered = false;
        Consent consent = Consent::Pending;
        // The time limit has passed.
        bool expired = false;
        // The session, while it waits for the user.
        std::optional<EventLoopWakeup::Trigger> wake;
    };

    QCoro::Task<> _runSession(Session& session);
    QCoro::Task<std::optional<DeviceHandshake>> _readHandshake(Session& session);
    QCoro::Task<bool> _pair(Session& session, const std::string& deviceName);
    QCoro::Task<bool> _awaitConsent(Session& session);
    QCoro::Task<> _commandLoop(Session& session);
    QCoro::Task<bool> _awaitOutputRoom(QSslSocket& connection);
    // The next message decoded as a Record; nothing when the stream ended or it did not decode.
    template <typename Record>
    static QCoro::Task<std::optional<Record>> _readJson(PayloadReader& reader);
    // Queued, not waited for; frames of one connection leave in the order of the calls.
    static void _send(QSslSocket& connection, const Json& message);
    static void _sendFrame(QSslSocket& connection, const QByteArray& frame);
    QCoro::Task<> _close(QSslSocket& connection);

    void _activate(QSslSocket& connection, const std::string& deviceID,
                   const std::string& deviceName);
    void _removeConnection(const std::string& deviceID);
    // Takes the device off the reported list; whether it was there.
    bool _forgetConnected(const std::string& deviceID);
    void _removeConnectionIfCurrent(const std::string& deviceID, const QSslSocket& connection);
    bool _isCurrent(const std::string& deviceID, const QSslSocket& connection) const;
    bool _revokedWhileSaving(const Session& session) const;
    void _openPairing(Session& session, const std::string& deviceName);
    Pairing& _pairingOf(const Session& session);
    void _answerPairing(quint64 requestID, Consent consent);
    void _closePairing(Session& session);
    void _countWrongPin(const QHostAddress& address);
    void _reportPairings();
    void _reportConnections();
    const std::string& _pin();

    const QByteArray& _serverFingerprint;
    TrustedDeviceStore& _trustedDeviceStore;
    const CommandExecutor& _commandExecutor;
    AdmissionControl& _admission;
    SessionTimeLimits _limits;
    WrongPinGuard _wrongPins;
    std::optional<std::string> _pinText;
    // The registry. Each connection is owned by its session, which removes its own entry
    // before it lets the connection go, so these pointers never dangle.
    std::map<std::string, QSslSocket*> _connections;
    // The registered devices as reported, kept in order as they come and go.
    QList<ConnectedDevice> _connected;
    // By request ID, which grows with every request: oldest first.
    std::map<quint64, Pairing> _pairings;
    quint64 _lastPairingID = 0;
    // The connection of every session still running, registered or not.
    std::set<QSslSocket*> _sessions;
    // Wakes disconnectAll() when a session ends.
    std::optional<EventLoopWakeup::Trigger> _sessionEnded;
};

} // namespace zandivo

#pragma once

#include "base/event_loop_wakeup.h"
#include "core/networking/payload_reader.h"
#include "core/networking/tls_server.h"
#include "models/strict_json.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QSslSocket>
#include <QString>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace zandivo {

class CommandExecutor;
class TrustedDeviceStore;

// One registered connection as the rest of the program sees it.
struct ConnectedDevice {
    QString deviceID;
    QString displayName;

    bool operator==(const ConnectedDevice&) const = default;
};

// Runs the conversation with every connected phone: the handshake, the trusted fast path
// or pairing with the PIN, then the commands. Keeps the registry of live approved
// connections, one per device, and reports through its signals, which run inside the
// session that raises them.
class SessionManager : public QObject {
    Q_OBJECT

public:
    // The fingerprint is the certificate manager's own, not a copy.
    SessionManager(const CommandExecutor& commandExecutor, const QByteArray& serverFingerprint,
                   TrustedDeviceStore& trustedDeviceStore, QObject* parent = nullptr);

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

signals:
    // A phone waits for the user to read the PIN.
    void pairingRequested(const QString& deviceName, const QString& pin);
    // That wait is over, whatever its outcome.
    void pairingEnded();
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
        PayloadReader reader;
        std::string deviceID;
        // A pairing request was raised and not settled yet.
        bool pairingPending = false;
    };

    QCoro::Task<> _runSession(Session& session);
    QCoro::Task<> _commandLoop(Session& session);
    // The next message decoded as a Record; nothing when the stream ended or it did not decode.
    template <typename Record>
    static QCoro::Task<std::optional<Record>> _readJson(PayloadReader& reader);
    // Queued, not waited for; frames of one connection leave in the order of the calls.
    static void _send(QSslSocket& connection, const Json& message);
    static QCoro::Task<> _close(QSslSocket& connection);

    void _activate(QSslSocket& connection, const std::string& deviceID,
                   const std::string& deviceName);
    void _removeConnection(const std::string& deviceID);
    void _removeConnectionIfCurrent(const std::string& deviceID, const QSslSocket& connection);
    bool _isCurrent(const std::string& deviceID, const QSslSocket& connection) const;
    void _raisePairingRequest(Session& session, const std::string& deviceName);
    void _settlePairing(Session& session);
    void _reportConnections();
    QList<ConnectedDevice> _connectedDevices() const;
    const std::string& _pin();

    const QByteArray& _serverFingerprint;
    TrustedDeviceStore& _trustedDeviceStore;
    const CommandExecutor& _commandExecutor;
    std::optional<std::string> _pinText;
    // The registry. Each connection is owned by its session, which removes its own entry
    // before it lets the connection go, so these pointers never dangle.
    std::map<std::string, QSslSocket*> _connections;
    std::map<std::string, std::string> _connectionNames;
    // The connection of every session still running, registered or not.
    std::set<QSslSocket*> _sessions;
    // Wakes disconnectAll() when a session ends.
    std::optional<EventLoopWakeup::Trigger> _sessionEnded;
};

} // namespace zandivo

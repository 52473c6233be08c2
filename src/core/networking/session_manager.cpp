#include "core/networking/session_manager.h"

#include "base/logging.h"
#include "core/commands/command_executor.h"
#include "core/networking/admission_control.h"
#include "core/networking/zandivo_framer.h"
#include "core/security/pin_manager.h"
#include "core/security/trusted_device_store.h"
#include "models/command_result.h"
#include "models/device_handshake.h"
#include "models/message_codec.h"
#include "models/pin_response.h"
#include "models/remote_command.h"
#include "models/server_message.h"

#include <QCoro/QCoroAbstractSocket>
#include <QCoro/QCoroTimer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <functional>

namespace zandivo {
namespace {

using namespace std::chrono_literals;

// How long the phone has to read "denied" before its connection is closed.
constexpr auto kDeniedLinger = 200ms;
// A phone that is not approved yet sends small messages only; anything bigger is cut off
// before it can cost memory or time.
constexpr std::uint32_t kMaxUnapprovedPayload = 16 * 1024;
// What a session takes from the network ahead of its reading.
constexpr qint64 kReadAhead = 64 * 1024;
// Results waiting to be written beyond this hold the next frame back.
constexpr qint64 kMaxUnwrittenResults = 64 * 1024;

// Runs the action when the time is up, unless the limit has gone first.
class TimeLimit {
public:
    TimeLimit(std::chrono::milliseconds limit, std::function<void()> onExpiry) {
        _timer.setSingleShot(true);
        QObject::connect(&_timer, &QTimer::timeout, std::move(onExpiry));
        _timer.start(limit);
    }

private:
    QTimer _timer;
};

// Resumes from the event loop, after everything that waits there already.
QCoro::Task<> nextTurn() {
    EventLoopWakeup turn;
    turn.trigger()();
    co_await turn;
}

// The order of the reported connections: by display name in UTF-16 code units, equal names by
// identifier.
bool reportedBefore(const ConnectedDevice& left, const ConnectedDevice& right) {
    if (left.displayName != right.displayName)
        return left.displayName < right.displayName;
    return left.deviceID.toUtf8() < right.deviceID.toUtf8();
}

qint64 unwrittenBytes(const QSslSocket& connection) {
    return connection.bytesToWrite() + connection.encryptedBytesToWrite();
}

} // namespace

SessionManager::SessionManager(const CommandExecutor& commandExecutor,
                               const QByteArray& serverFingerprint,
                               TrustedDeviceStore& trustedDeviceStore, AdmissionControl& admission,
                               SessionTimeLimits limits, QObject* parent)
    : QObject(parent)
    , _serverFingerprint(serverFingerprint)
    , _trustedDeviceStore(trustedDeviceStore)
    , _commandExecutor(commandExecutor)
    , _admission(admission)
    , _limits(limits)
    , _wrongPins(limits.wrongPinWindow, limits.wrongPinBlock) {}

SessionManager::Session::Session(QSslSocket& socket)
    : connection(socket)
    , address(socket.peerAddress())
    , reader(socket) {
    socket.setReadBufferSize(kReadAhead);
    reader.setMaxPayloadLength(kMaxUnapprovedPayload);
}

QCoro::Task<> SessionManager::handleConnection(Connection connection) {
    Session session(*connection);
    _sessions.insert(&session.connection);
    std::optional<std::string> failure;
    try {
        co_await _runSession(session);
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown error";
    }
    if (failure) {
        qCWarning(lcNetworking, "Session error: %s", failure->c_str());
        // Nothing else would take its request off the screen, or the entry of a connection
        // that is about to go out of the registry.
        if (session.pairingID)
            _closePairing(session);
        _removeConnectionIfCurrent(session.deviceID, session.connection);
    }
    session.reader.cancel();
    if (session.connection.state() != QAbstractSocket::UnconnectedState)
        co_await _close(session.connection);
    _sessions.erase(&session.connection);
    if (_sessionEnded)
        (*_sessionEnded)();
}

QCoro::Task<> SessionManager::_runSession(Session& session) {
    const std::optional<DeviceHandshake> handshake = co_await _readHandshake(session);
    if (!handshake) {
        co_await _close(session.connection);
        co_return;
    }
    session.deviceID = handshake->deviceID();
    const std::string& deviceName = handshake->deviceName();
    const std::optional<QByteArray>& pinned = handshake->pinnedCertFingerprint();

    // QByteArray equality is byte for byte and includes the length.
    const bool trusted =
        _trustedDeviceStore.isTrusted(session.deviceID) && pinned && *pinned == _serverFingerprint;
    if (trusted) {
        // A returning phone's stored name and host name follow its latest handshake. It is
        // trusted already, so a disk that takes no write (full, read-only) does not lock it out.
        try {
            co_await _trustedDeviceStore.trust(session.deviceID, deviceName, handshake->hostName());
        } catch (const std::exception& e) {
            qCWarning(lcNetworking, "Trusted device not refreshed: %s", e.what());
        }
        if (_revokedWhileSaving(session)) {
            co_await _close(session.connection);
            co_return;
        }
        _send(session.connection, ServerMessage::approved.toJson());
        _activate(session.connection, session.deviceID, deviceName);
        co_await _commandLoop(session);
        co_return;
    }

    if (_wrongPins.isBlocked(session.address)) {
        qCWarning(lcNetworking, "No challenge for %s: too many wrong PINs",
                  qPrintable(session.address.toString()));
        co_await _close(session.connection);
        co_return;
    }
    const bool paired = co_await _pair(session, deviceName);
    if (!paired) {
        co_await _close(session.connection);
        co_return;
    }
    co_await _trustedDeviceStore.trust(session.deviceID, deviceName, handshake->hostName());
    if (_revokedWhileSaving(session)) {
        _closePairing(session);
        co_await _close(session.connection);
        co_return;
    }
    _send(session.connection, ServerMessage::approved.toJson());
    _closePairing(session);
    _activate(session.connection, session.deviceID, deviceName);
    co_await _commandLoop(session);
}

QCoro::Task<std::optional<DeviceHandshake>> SessionManager::_readHandshake(Session& session) {
    // A connection that does not introduce itself in time is closed.
    const TimeLimit limit(_limits.handshake, [&session] { session.reader.cancel(); });
    co_return co_await _readJson<DeviceHandshake>(session.reader);
}

// The challenge, then the right PIN from the phone and the user's consent on the PC, in
// either order, within the time limit. A wrong PIN, a denial or the time limit answer
// "denied". Without both, the request is off the screen when this returns false; with both,
// it stays there until the caller has approved the phone.
QCoro::Task<bool> SessionManager::_pair(Session& session, const std::string& deviceName) {
    _send(session.connection, ServerMessage::challenge(_serverFingerprint).toJson());
    _openPairing(session, deviceName);
    const TimeLimit limit(_limits.pairing, [this, &session] {
        Pairing& pairing = _pairingOf(session);
        pairing.expired = true;
        session.reader.cancel();
        if (pairing.wake)
            (*pairing.wake)();
    });

    const std::optional<PinResponse> answer = co_await _readJson<PinResponse>(session.reader);
    // The phone left, or its answer did not decode: nothing more is sent.
    if (!answer && !_pairingOf(session).expired) {
        _closePairing(session);
        co_return false;
    }
    const bool pinCorrect = answer && answer->pin() == _pin();
    if (answer && !pinCorrect)
        _countWrongPin(session.address);
    bool allowed = false;
    if (pinCorrect) {
        _pairingOf(session).pinEntered = true;
        _reportPairings();
        allowed = co_await _awaitConsent(session);
    }
    if (!allowed) {
        _closePairing(session);
        _send(session.connection, ServerMessage::denied.toJson());
        co_await QCoro::sleepFor(kDeniedLinger);
    }
    co_return allowed;
}

// The user's answer; false as well when the time limit passes or the phone leaves first.
QCoro::Task<bool> SessionManager::_awaitConsent(Session& session) {
    while (true) {
        Pairing& pairing = _pairingOf(session);
        const bool connected = session.connection.state() == QAbstractSocket::ConnectedState;
        if (pairing.consent != Consent::Pending || pairing.expired || !connected)
            co_return pairing.consent == Consent::Allowed && !pairing.expired && connected;
        EventLoopWakeup news;
        news.wakeOn(&session.connection, &QAbstractSocket::disconnected);
        pairing.wake = news.trigger();
        co_await news;
    }
}

QCoro::Task<> SessionManager::_commandLoop(Session& session) {
    session.reader.setMaxPayloadLength(ZandivoFramer::maxPayloadLength);
    while (true) {
        // One frame at a time: other phones and the window get their turn in between, however
        // many frames this phone has sent ahead. A frame that has not arrived yet comes
        // through the event loop anyway.
        if (session.reader.hasUnreadBytes())
            co_await nextTurn();
        // Checked before the call: the wait is rare, and each call costs an allocation.
        if (unwrittenBytes(session.connection) > kMaxUnwrittenResults) {
            const bool reading = co_await _awaitOutputRoom(session.connection);
            if (!reading) {
                session.connection.abort();
                break;
            }
        }
        const bool hasNext = co_await session.reader.waitForNext();
        if (!hasNext)
            break;
        // Replaced by a newer connection of the device, revoked, or disconnected.
        if (!_isCurrent(session.deviceID, session.connection))
            co_return;

        std::optional<ZandivoFramer::Payload> payload;
        try {
            payload = session.reader.take();
        } catch (const std::exception&) {
            // The connection failed or the frame was too large: the phone is gone for us.
            break;
        }
        std::optional<RemoteCommand> command;
        try {
            command = decodeMessage<RemoteCommand>(payload->bytes());
        } catch (const std::exception& e) {
            qCWarning(lcNetworking, "Command decode error: %s", e.what());
            continue;
        }

        if (command->type() == "ping") {
            // The most frequent answer, made once.
            static const QByteArray success = [] {
                const std::string payload = toCompactJson(CommandResult::success.toJson());
                return ZandivoFramer::frame(
                    QByteArrayView(payload.data(), static_cast<qsizetype>(payload.size())));
            }();
            _sendFrame(session.connection, success);
            continue;
        }
        if (command->type() == "unpair") {
            co_await _trustedDeviceStore.revoke(session.deviceID);
            _removeConnectionIfCurrent(session.deviceID, session.connection);
            co_await _close(session.connection);
            co_return;
        }
        const std::string_view label = commandLabel(command->type()).value_or(command->type());
        emit commandReceived(QString::fromUtf8(label.data(), static_cast<qsizetype>(label.size())));
        const CommandResult result = _commandExecutor.execute(*command);
        _send(session.connection, result.toJson());
    }
    _removeConnectionIfCurrent(session.deviceID, session.connection);
}

// While too many results wait to be written, the phone's next frame stays unread; false when
// they still do at the time limit (a phone that reads a trickle is as stuck as one that reads
// nothing).
QCoro::Task<bool> SessionManager::_awaitOutputRoom(QSslSocket& connection) {
    const auto tooMuchWaits = [&connection] {
        return unwrittenBytes(connection) > kMaxUnwrittenResults &&
               connection.state() == QAbstractSocket::ConnectedState;
    };
    if (!tooMuchWaits())
        co_return true;
    QTimer stalled;
    stalled.setSingleShot(true);
    stalled.start(_limits.unreadResults);
    while (tooMuchWaits()) {
        EventLoopWakeup news;
        news.wakeOn(&connection, &QSslSocket::encryptedBytesWritten,
                    &QAbstractSocket::disconnected);
        news.wakeOn(&stalled, &QTimer::timeout);
        co_await news;
        if (!stalled.isActive())
            co_return false;
    }
    co_return true;
}

template <typename Record>
QCoro::Task<std::optional<Record>> SessionManager::_readJson(PayloadReader& reader) {
    const bool hasNext = co_await reader.waitForNext();
    if (!hasNext)
        co_return std::nullopt;
    try {
        const ZandivoFramer::Payload payload = reader.take();
        co_return decodeMessage<Record>(payload.bytes());
    } catch (const std::exception& e) {
        qCWarning(lcNetworking, "Decode error: %s", e.what());
    }
    co_return std::nullopt;
}

void SessionManager::_send(QSslSocket& connection, const Json& message) {
    const std::string payload = toCompactJson(message);
    _sendFrame(connection, ZandivoFramer::frame(QByteArrayView(
                               payload.data(), static_cast<qsizetype>(payload.size()))));
}

void SessionManager::_sendFrame(QSslSocket& connection, const QByteArray& frame) {
    // A connection that has already gone takes nothing (and Qt would warn about the write).
    if (!connection.isWritable())
        return;
    connection.write(frame);
    // Out to the system at once: the phone may already have ended its side, which Qt turns
    // into a full close on the next read.
    connection.flush();
}

QCoro::Task<> SessionManager::_close(QSslSocket& connection) {
    // Sends what is queued first, as long as the phone reads it in time.
    connection.disconnectFromHost();
    if (connection.state() == QAbstractSocket::UnconnectedState)
        co_return;
    const bool closed = co_await qCoro(connection).waitForDisconnected(_limits.closeLinger);
    if (!closed)
        connection.abort();
}

void SessionManager::_activate(QSslSocket& connection, const std::string& deviceID,
                               const std::string& deviceName) {
    const auto registered = _connections.find(deviceID);
    // The older connection's session sees its stream end and leaves the registry alone.
    if (registered != _connections.end() && registered->second != &connection)
        registered->second->abort();
    _admission.release(connection);
    _connections[deviceID] = &connection;
    _forgetConnected(deviceID);
    const ConnectedDevice device{QString::fromStdString(deviceID),
                                 QString::fromStdString(deviceName)};
    _connected.insert(
        std::upper_bound(_connected.cbegin(), _connected.cend(), device, reportedBefore) -
            _connected.cbegin(),
        device);
    _reportConnections();
}

void SessionManager::_removeConnection(const std::string& deviceID) {
    _connections.erase(deviceID);
    if (_forgetConnected(deviceID))
        _reportConnections();
}

bool SessionManager::_forgetConnected(const std::string& deviceID) {
    const QString id = QString::fromStdString(deviceID);
    return _connected.removeIf(
               [&](const ConnectedDevice& device) { return device.deviceID == id; }) > 0;
}

void SessionManager::_removeConnectionIfCurrent(const std::string& deviceID,
                                                const QSslSocket& connection) {
    if (_isCurrent(deviceID, connection))
        _removeConnection(deviceID);
}

bool SessionManager::_isCurrent(const std::string& deviceID, const QSslSocket& connection) const {
    const auto registered = _connections.find(deviceID);
    return registered != _connections.end() && registered->second == &connection;
}

QCoro::Task<> SessionManager::revokeDevice(std::string deviceID) {
    co_await _trustedDeviceStore.revoke(deviceID);
    const auto registered = _connections.find(deviceID);
    QSslSocket* connection = registered == _connections.end() ? nullptr : registered->second;
    _removeConnection(deviceID);
    // Its session sees the stream end; the phone receives no message.
    if (connection)
        connection->abort();
}

QCoro::Task<> SessionManager::disconnectAll() {
    _connections.clear();
    _connected.clear();
    _reportConnections();
    // Each session sees its stream end; one that started meanwhile is dropped in turn.
    while (!_sessions.empty()) {
        for (QSslSocket* connection : std::set(_sessions))
            connection->abort();
        EventLoopWakeup ended;
        _sessionEnded = ended.trigger();
        co_await ended;
    }
    _sessionEnded.reset();
}

void SessionManager::allowPairing(quint64 requestID) {
    _answerPairing(requestID, Consent::Allowed);
}

void SessionManager::denyPairing(quint64 requestID) {
    _answerPairing(requestID, Consent::Denied);
}

void SessionManager::_answerPairing(quint64 requestID, Consent consent) {
    const auto found = _pairings.find(requestID);
    if (found == _pairings.end() || found->second.consent != Consent::Pending)
        return;
    Pairing& pairing = found->second;
    pairing.consent = consent;
    if (consent == Consent::Denied)
        _admission.setOnScreen(*pairing.connection, false);
    _reportPairings();
    if (pairing.wake)
        (*pairing.wake)();
}

void SessionManager::_openPairing(Session& session, const std::string& deviceName) {
    const quint64 id = ++_lastPairingID;
    Pairing& pairing = _pairings[id];
    pairing.deviceName = deviceName;
    pairing.address = session.address.toString();
    pairing.connection = &session.connection;
    session.pairingID = id;
    _admission.setOnScreen(session.connection, true);
    _reportPairings();
    emit pairingRequested(QString::fromStdString(deviceName));
}

SessionManager::Pairing& SessionManager::_pairingOf(const Session& session) {
    return _pairings.at(*session.pairingID);
}

void SessionManager::_closePairing(Session& session) {
    _pairings.erase(*session.pairingID);
    session.pairingID.reset();
    _admission.setOnScreen(session.connection, false);
    _reportPairings();
}

void SessionManager::_countWrongPin(const QHostAddress& address) {
    if (_wrongPins.countWrongPin(address))
        emit pinGuessingBlocked(address.toString());
}

// Denied requests are off the screen already.
void SessionManager::_reportPairings() {
    QList<PairingRequest> requests;
    for (const auto& [id, pairing] : _pairings) {
        if (pairing.consent == Consent::Denied)
            continue;
        requests.append({id, QString::fromStdString(pairing.deviceName), pairing.address,
                         QString::fromStdString(_pin()), pairing.pinEntered,
                         pairing.consent == Consent::Allowed});
    }
    emit pairingRequestsChanged(requests);
}

void SessionManager::_reportConnections() {
    emit connectionsChanged(_connected);
}

bool SessionManager::_revokedWhileSaving(const Session& session) const {
    // The user removed the device (or another of its connections sent "unpair") while its
    // approval was being written: the removal is the later word, whichever write ends first.
    return !_trustedDeviceStore.isTrusted(session.deviceID);
}

const std::string& SessionManager::_pin() {
    if (!_pinText)
        _pinText = PinManager::pinFromFingerprint(_serverFingerprint);
    return *_pinText;
}

} // namespace zandivo

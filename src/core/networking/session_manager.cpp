#include "core/networking/session_manager.h"

#include "base/logging.h"
#include "core/commands/command_executor.h"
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
#include <algorithm>
#include <chrono>

namespace zandivo {
namespace {

using namespace std::chrono_literals;

// How long the phone has to read "denied" before its connection is closed.
constexpr auto kDeniedLinger = 200ms;

} // namespace

SessionManager::SessionManager(const CommandExecutor& commandExecutor,
                               const QByteArray& serverFingerprint,
                               TrustedDeviceStore& trustedDeviceStore, QObject* parent)
    : QObject(parent)
    , _serverFingerprint(serverFingerprint)
    , _trustedDeviceStore(trustedDeviceStore)
    , _commandExecutor(commandExecutor) {}

SessionManager::Session::Session(QSslSocket& socket)
    : connection(socket)
    , reader(socket) {}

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
        // Nothing else would clear the PIN on the screen, or the entry of a connection that
        // is about to go.
        if (session.pairingPending)
            _settlePairing(session);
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
    const std::optional<DeviceHandshake> handshake =
        co_await _readJson<DeviceHandshake>(session.reader);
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
        // A returning phone's stored name and host name follow its latest handshake.
        co_await _trustedDeviceStore.trust(session.deviceID, deviceName, handshake->hostName());
        _send(session.connection, ServerMessage::approved.toJson());
        _activate(session.connection, session.deviceID, deviceName);
        co_await _commandLoop(session);
        co_return;
    }

    _send(session.connection, ServerMessage::challenge(_serverFingerprint).toJson());
    _raisePairingRequest(session, deviceName);
    const std::optional<PinResponse> answer = co_await _readJson<PinResponse>(session.reader);
    if (!answer) {
        _settlePairing(session);
        co_await _close(session.connection);
        co_return;
    }
    // One attempt per connection.
    if (answer->pin() == _pin()) {
        co_await _trustedDeviceStore.trust(session.deviceID, deviceName, handshake->hostName());
        _send(session.connection, ServerMessage::approved.toJson());
        _settlePairing(session);
        _activate(session.connection, session.deviceID, deviceName);
        co_await _commandLoop(session);
        co_return;
    }
    _send(session.connection, ServerMessage::denied.toJson());
    co_await QCoro::sleepFor(kDeniedLinger);
    _settlePairing(session);
    co_await _close(session.connection);
}

QCoro::Task<> SessionManager::_commandLoop(Session& session) {
    while (true) {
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
            _send(session.connection, CommandResult::success.toJson());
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
    // A connection that has already gone takes nothing (and Qt would warn about the write).
    if (!connection.isWritable())
        return;
    const std::string payload = toCompactJson(message);
    connection.write(ZandivoFramer::frame(
        QByteArrayView(payload.data(), static_cast<qsizetype>(payload.size()))));
    // Out to the system at once: the phone may already have ended its side, which Qt turns
    // into a full close on the next read.
    connection.flush();
}

QCoro::Task<> SessionManager::_close(QSslSocket& connection) {
    // Sends what is queued first.
    connection.disconnectFromHost();
    if (connection.state() != QAbstractSocket::UnconnectedState)
        co_await qCoro(connection).waitForDisconnected();
}

void SessionManager::_activate(QSslSocket& connection, const std::string& deviceID,
                               const std::string& deviceName) {
    const auto registered = _connections.find(deviceID);
    // The older connection's session sees its stream end and leaves the registry alone.
    if (registered != _connections.end() && registered->second != &connection)
        registered->second->abort();
    _connections[deviceID] = &connection;
    _connectionNames[deviceID] = deviceName;
    _reportConnections();
}

void SessionManager::_removeConnection(const std::string& deviceID) {
    _connections.erase(deviceID);
    if (_connectionNames.erase(deviceID) > 0)
        _reportConnections();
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
    _connectionNames.clear();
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

QList<ConnectedDevice> SessionManager::_connectedDevices() const {
    QList<ConnectedDevice> devices;
    devices.reserve(static_cast<qsizetype>(_connectionNames.size()));
    for (const auto& [deviceID, name] : _connectionNames)
        devices.append({QString::fromStdString(deviceID), QString::fromStdString(name)});
    // QString orders by UTF-16 code units.
    std::stable_sort(devices.begin(), devices.end(),
                     [](const ConnectedDevice& left, const ConnectedDevice& right) {
                         return left.displayName < right.displayName;
                     });
    return devices;
}

void SessionManager::_raisePairingRequest(Session& session, const std::string& deviceName) {
    session.pairingPending = true;
    emit pairingRequested(QString::fromStdString(deviceName), QString::fromStdString(_pin()));
}

void SessionManager::_settlePairing(Session& session) {
    session.pairingPending = false;
    emit pairingEnded();
}

void SessionManager::_reportConnections() {
    emit connectionsChanged(_connectedDevices());
}

const std::string& SessionManager::_pin() {
    if (!_pinText)
        _pinText = PinManager::pinFromFingerprint(_serverFingerprint);
    return *_pinText;
}

} // namespace zandivo

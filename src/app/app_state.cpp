/*
 * Holds what the window and tray show. Each setter stores its argument and then emits the notify
 * signal of every field it touched, so QML re-reads even when nothing differs. The private _qml
 * getters adapt C++ types for QML: an optional string becomes a string or undefined, and the
 * trusted devices become a list of maps.
 */
#include "app/app_state.h"

#include <QVariantMap>
#include <utility>

namespace zandivo {
namespace {

// An empty optional gives an invalid QVariant, which QML sees as undefined. A present value, even
// an empty string, gives that string.
QVariant orUndefined(const std::optional<QString>& value) {
    return value ? QVariant(*value) : QVariant();
}

} // namespace

AppState::AppState(QObject* parent)
    : QObject(parent) {}

// Each ConnectedDevice is split into two parallel lists, so index i of names and IDs is the same
// connection. Both are cleared first, so a shorter input leaves nothing behind. The one signal
// covers both lists, since the IDs have no property of their own.
void AppState::setConnectedDevices(const QList<ConnectedDevice>& devices) {
    _connectedDevices.clear();
    _connectedDeviceIDs.clear();
    for (const auto& device : devices) {
        _connectedDevices.append(device.displayName);
        _connectedDeviceIDs.append(device.deviceID);
    }
    emit connectedDevicesChanged();
}

void AppState::setLastCommand(QString label) {
    _lastCommand = std::move(label);
    emit lastCommandChanged();
}

void AppState::setPairingRequests(QList<PairingRequest> requests) {
    _pairingRequests = std::move(requests);
    emit pairingRequestsChanged();
}

void AppState::setPairingWarning(std::optional<QString> warning) {
    _pairingWarning = std::move(warning);
    emit pairingWarningChanged();
}

void AppState::setStoreNotice(std::optional<QString> notice) {
    _storeNotice = std::move(notice);
    emit storeNoticeChanged();
}

void AppState::setTrustedDevices(std::vector<TrustedDevice> devices) {
    _trustedDevices = std::move(devices);
    emit trustedDevicesChanged();
}

// All three fields are assigned together and all three signals fire. A call such as
// setBonjourAdvertising(true) therefore also clears an earlier message and the retry flag.
void AppState::setBonjourAdvertising(bool advertising, std::optional<QString> message,
                                     bool retrying) {
    _isAdvertising = advertising;
    _advertisingMessage = std::move(message);
    _advertisingRetrying = retrying;
    emit isAdvertisingChanged();
    emit advertisingMessageChanged();
    emit advertisingRetryingChanged();
}

void AppState::setReachableAt(QString addressAndPort) {
    _reachableAt = std::move(addressAndPort);
    emit reachableAtChanged();
}

void AppState::setFirewallMessage(std::optional<QString> message) {
    _firewallMessage = std::move(message);
    emit firewallMessageChanged();
}

void AppState::setStartAtLogin(bool enabled) {
    _startAtLogin = enabled;
    emit startAtLoginChanged();
}

QVariant AppState::_qmlPairingWarning() const {
    return orUndefined(_pairingWarning);
}

QVariant AppState::_qmlStoreNotice() const {
    return orUndefined(_storeNotice);
}

// A fresh list is built on every read, so QML always gets a copy in the stored order, already
// sorted by display name. The std::string fields are converted to QString as UTF-8.
QVariantList AppState::_qmlTrustedDevices() const {
    QVariantList devices;
    for (const auto& device : _trustedDevices) {
        devices.append(QVariantMap{
            {QStringLiteral("deviceID"), QString::fromStdString(device.deviceID())},
            {QStringLiteral("displayName"), QString::fromStdString(device.displayName())},
            {QStringLiteral("hostName"), QString::fromStdString(device.hostName())},
        });
    }
    return devices;
}

QVariant AppState::_qmlAdvertisingMessage() const {
    return orUndefined(_advertisingMessage);
}

QVariant AppState::_qmlFirewallMessage() const {
    return orUndefined(_firewallMessage);
}

} // namespace zandivo

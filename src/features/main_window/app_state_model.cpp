/*
 * Wraps AppState for QML. Each getter converts the current state on demand, and nothing is cached.
 * The constructor registers a listener that starts a zero-interval single-shot timer, whose
 * timeout emits changed. The destructor removes that listener, so it cannot call into a destroyed
 * model.
 */
#include "features/main_window/app_state_model.h"

#include <set>

namespace zandivo {
namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

QVariant optionalText(const std::optional<std::string>& value) {
    return value ? QVariant(text(*value)) : QVariant();
}

} // namespace

AppStateModel::AppStateModel(AppState& state, QObject* parent)
    : QObject(parent)
    , _state(state) {
    _staleView.setSingleShot(true);
    _staleView.setInterval(0);
    connect(&_staleView, &QTimer::timeout, this, &AppStateModel::changed);
    _listener = _state.addStateListener([this] {
        // Starting only when the timer is idle means that several notifications arriving before
        // the event loop runs coalesce into one changed signal.
        if (!_staleView.isActive()) _staleView.start();
    });
}

AppStateModel::~AppStateModel() { _state.removeStateListener(_listener); }

QStringList AppStateModel::connectedDevices() const {
    QStringList names;
    for (const auto& name : _state.connectedDevices()) names.append(text(name));
    return names;
}

QString AppStateModel::lastCommand() const { return text(_state.lastCommand()); }

// Pending is defined by a PIN being present, not by a device name.
bool AppStateModel::pairingPending() const { return _state.pairingPin().has_value(); }

QVariant AppStateModel::pairingDeviceName() const { return optionalText(_state.pairingDeviceName()); }

// With no PIN pending this returns an empty string; pairingPending tells the two cases apart.
QString AppStateModel::pairingPin() const { return text(_state.pairingPin().value_or(std::string())); }

QVariantList AppStateModel::trustedDevices() const {
    // Connected by display name: a phone paired twice shows as connected in both rows.
    const std::set<std::string> connected(_state.connectedDevices().begin(), _state.connectedDevices().end());
    QVariantList devices;
    for (const auto& device : _state.trustedDevices()) {
        devices.append(QVariantMap{
            {QStringLiteral("deviceID"), text(device.deviceID())},
            {QStringLiteral("displayName"), text(device.displayName())},
            {QStringLiteral("hostName"), text(device.hostName())},
            {QStringLiteral("connected"), connected.contains(device.displayName())},
        });
    }
    return devices;
}

bool AppStateModel::isAdvertising() const { return _state.isAdvertising(); }

QVariant AppStateModel::advertisingMessage() const { return optionalText(_state.advertisingMessage()); }

bool AppStateModel::startAtLogin() const { return _state.startAtLogin(); }

} // namespace zandivo

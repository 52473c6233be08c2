#include "app/app_state.h"

#include <utility>

namespace zandivo {

AppState::ListenerId AppState::addStateListener(Listener listener) {
    const auto id = ListenerId{_nextListenerId++};
    _listeners.emplace(id, std::make_shared<const Listener>(std::move(listener)));
    return id;
}

void AppState::removeStateListener(ListenerId id) { _listeners.erase(id); }

void AppState::setConnectedDevices(std::vector<std::string> names) {
    _connectedDevices = std::move(names);
    _notify();
}

void AppState::setLastCommand(std::string label) {
    _lastCommand = std::move(label);
    _notify();
}

void AppState::startPairing(std::string deviceName, std::string pin) {
    _pairingDeviceName = std::move(deviceName);
    _pairingPin = std::move(pin);
    _notify();
}

void AppState::endPairing() {
    _pairingDeviceName.reset();
    _pairingPin.reset();
    _notify();
}

void AppState::setTrustedDevices(std::vector<TrustedDevice> devices) {
    _trustedDevices = std::move(devices);
    _notify();
}

void AppState::setBonjourAdvertising(bool advertising, std::optional<std::string> message) {
    _isAdvertising = advertising;
    _advertisingMessage = std::move(message);
    _notify();
}

void AppState::setStartAtLogin(bool enabled) {
    _startAtLogin = enabled;
    _notify();
}

void AppState::_notify() {
    // Those registered now, in registration order; one removed meanwhile is skipped.
    const std::vector<std::pair<ListenerId, std::shared_ptr<const Listener>>> registered(_listeners.begin(),
                                                                                       _listeners.end());
    for (const auto& [id, listener] : registered) {
        if (_listeners.contains(id)) (*listener)();
    }
}

} // namespace zandivo

#pragma once

#include "models/trusted_device.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zandivo {

// Everything the window and the tray show. Every setter assigns, then calls every listener
// once, synchronously, whether or not a value changed.
class AppState {
public:
    using Listener = std::function<void()>;
    // Names one registration, so removing is unambiguous even for equal callables.
    enum class ListenerId : std::uint64_t {};

    ListenerId addStateListener(Listener listener);
    // Later notifications skip it, including the rest of one that is running.
    void removeStateListener(ListenerId id);

    // Display names of the approved, live connections, in the session manager's order.
    const std::vector<std::string>& connectedDevices() const { return _connectedDevices; }
    const std::string& lastCommand() const { return _lastCommand; }
    // Present together, exactly while a pairing request is pending.
    const std::optional<std::string>& pairingPin() const { return _pairingPin; }
    const std::optional<std::string>& pairingDeviceName() const { return _pairingDeviceName; }
    // Sorted by display name.
    const std::vector<TrustedDevice>& trustedDevices() const { return _trustedDevices; }
    bool isAdvertising() const { return _isAdvertising; }
    // Why starting the advertisement failed.
    const std::optional<std::string>& advertisingMessage() const { return _advertisingMessage; }
    bool startAtLogin() const { return _startAtLogin; }

    void setConnectedDevices(std::vector<std::string> names);
    void setLastCommand(std::string label);
    void startPairing(std::string deviceName, std::string pin);
    void endPairing();
    void setTrustedDevices(std::vector<TrustedDevice> devices);
    // Without a message, any earlier message is cleared.
    void setBonjourAdvertising(bool advertising, std::optional<std::string> message = std::nullopt);
    void setStartAtLogin(bool enabled);

private:
    void _notify();

    std::vector<std::string> _connectedDevices;
    std::string _lastCommand = "\u2014";
    std::optional<std::string> _pairingPin;
    std::optional<std::string> _pairingDeviceName;
    std::vector<TrustedDevice> _trustedDevices;
    bool _isAdvertising = false;
    std::optional<std::string> _advertisingMessage;
    bool _startAtLogin = false;

    // Ids grow with every registration, so the map's order is the registration order.
    // Shared so that a listener that removes itself is not destroyed while it runs.
    std::map<ListenerId, std::shared_ptr<const Listener>> _listeners;
    std::uint64_t _nextListenerId = 0;
};

} // namespace zandivo

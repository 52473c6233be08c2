#include "app/app_container.h"

namespace zandivo {

AppContainer::AppContainer() = default;

QCoro::Task<> AppContainer::start() {
    co_await certificateManager.loadOrCreate();
    co_await trustedDeviceStore.load();
    _refreshTrustedDevices();
    const bool startsAtLogin = co_await startupManager.isEnabled();
    state.setStartAtLogin(startsAtLogin);

    sessionManager.assign(
        std::make_unique<SessionManager>(commandExecutor, certificateManager.fingerprint(), trustedDeviceStore));
    sessionManager->onConnectionsChanged = [this](std::vector<std::string> deviceNames) {
        state.setConnectedDevices(std::move(deviceNames));
        _refreshTrustedDevices();
    };
    sessionManager->onCommand = [this](const std::string& label) { state.setLastCommand(label); };
    sessionManager->onPairingRequest = [this](const std::string& deviceName, const std::string& pin) {
        state.startPairing(deviceName, pin);
        if (presentWindow) presentWindow();
    };
    sessionManager->onPairingEnded = [this] { state.endPairing(); };

    tlsServer.assign(std::make_unique<TlsServer>(certificateManager));
    const quint16 port = co_await tlsServer->start([this](Connection connection) {
        // Each session runs on its own and reports its failures itself.
        sessionManager->handleConnection(std::move(connection));
    });

    // Phones can reach us without the rule or the advertisement: neither stops the start.
    co_await startupManager.ensureFirewallRule(port);
    try {
        co_await advertiser.start(port);
        state.setBonjourAdvertising(true);
    } catch (const std::exception& e) {
        state.setBonjourAdvertising(false, std::string("mDNS advertising failed: ") + e.what());
    }
}

QCoro::Task<> AppContainer::dispose() {
    co_await advertiser.stop();
    co_await sessionManager->disconnectAll();
    co_await tlsServer->stop();
}

QCoro::Task<> AppContainer::revokeDevice(std::string deviceID) {
    co_await sessionManager->revokeDevice(std::move(deviceID));
    _refreshTrustedDevices();
}

void AppContainer::_refreshTrustedDevices() { state.setTrustedDevices(trustedDeviceStore.allDevices()); }

} // namespace zandivo

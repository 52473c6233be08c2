/*
 * Starts the components in sequence: identity, trusted devices, the login setting, the TLS
 * listener, then the firewall rule and the advertisement on the bound port. Dispose stops the
 * advertisement before the listener.
 */
#include "app_container.h"

namespace zandivo {

AppContainer::AppContainer() = default;

QCoro::Task<> AppContainer::start() {
    co_await certificateManager.loadOrCreate();
    co_await trustedDeviceStore.load();
    _refreshTrustedDevices();
    const bool startsAtLogin = co_await startupManager.isEnabled();
    state.setStartAtLogin(startsAtLogin);

    // The server needs the certificate manager loaded first, so it is created only here. A second
    // start throws, because assign refuses a second value.
    tlsServer.assign(std::make_unique<TlsServer>(certificateManager));
    // This handler closes every incoming connection at once.
    const quint16 port = co_await tlsServer->start([](Connection connection) {
        connection->disconnectFromHost();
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
    // Throws when start never reached the server's assignment.
    co_await tlsServer->stop();
}

void AppContainer::_refreshTrustedDevices() { state.setTrustedDevices(trustedDeviceStore.allDevices()); }

} // namespace zandivo

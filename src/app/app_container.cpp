#include "app/app_container.h"

#include "base/logging.h"
#include "platform/descriptor_limit.h"

#include <QCoreApplication>

namespace zandivo {

AppContainer::AppContainer() = default;

QCoro::Task<> AppContainer::start() {
    // The first start after the data was set aside tells the user, once: it starts anew.
    const std::filesystem::path aside = _protectedStore.asidePath();
    const bool startsAfterSettingAside =
        std::filesystem::exists(aside) && !std::filesystem::exists(_protectedStore.filePath());
    co_await _certificateManager.loadOrCreate();
    if (startsAfterSettingAside)
        _state.setStoreNotice(
            QStringLiteral("Zandivo's data could not be read and was set aside in %1; phones "
                           "must pair again")
                .arg(QString::fromStdU16String(aside.u16string())));
    co_await _trustedDeviceStore.load();
    _refreshTrustedDevices();
    const bool startsAtLogin = co_await _startupManager.isEnabled();
    _state.setStartAtLogin(startsAtLogin);

    _sessionManager.assign(std::make_unique<SessionManager>(
        _commandExecutor, _certificateManager.fingerprint(), _trustedDeviceStore, _admission));
    const SessionManager* sessions = &*_sessionManager;
    connect(sessions, &SessionManager::connectionsChanged, this,
            [this](const QList<ConnectedDevice>& devices) {
                _state.setConnectedDevices(devices);
                _refreshTrustedDevices();
            });
    connect(sessions, &SessionManager::commandReceived, &_state, &AppState::setLastCommand);
    connect(sessions, &SessionManager::pairingRequestsChanged, &_state,
            &AppState::setPairingRequests);
    connect(sessions, &SessionManager::pairingRequested, this, &AppContainer::pairingRequested);
    connect(sessions, &SessionManager::pinGuessingBlocked, this, [this](const QString& address) {
        _state.setPairingWarning(
            QStringLiteral("%1 wrong PINs from %2").arg(WrongPinGuard::maxWrongPins).arg(address));
    });

    // Many strangers at once must not run the listener out of descriptors.
    platform::raiseDescriptorLimit();
    _tlsServer.assign(std::make_unique<TlsServer>(_certificateManager, _admission));
    _listeningPort = co_await _tlsServer->start([this](Connection connection) {
        // Each session runs on its own and reports its failures itself.
        _sessionManager->handleConnection(std::move(connection));
    });

    // Phones can reach us without the rule or the advertisement: neither stops the start.
    co_await _startupManager.ensureFirewallRule(_listeningPort);
    try {
        co_await _advertiser.start(_listeningPort);
        _state.setBonjourAdvertising(true);
    } catch (const std::exception& e) {
        _state.setBonjourAdvertising(false, QStringLiteral("mDNS advertising failed: ") +
                                                QString::fromUtf8(e.what()));
    }

    _started = true;
    if (_shutdownRequested)
        shutdown();
}

QCoro::Task<> AppContainer::shutdown() {
    if (!_started) {
        // There is nothing to stop yet; the start finishes first.
        _shutdownRequested = true;
        co_return;
    }
    if (_shuttingDown)
        co_return;
    _shuttingDown = true;
    try {
        co_await _dispose();
    } catch (const std::exception& e) {
        qCWarning(lcApp, "Zandivo could not shut down cleanly: %s", e.what());
        _shuttingDown = false;
        co_return;
    }
    // Not quit(): that asks the windows to close first, and the main window only hides.
    QCoreApplication::exit(0);
}

QCoro::Task<> AppContainer::_dispose() {
    co_await _advertiser.stop();
    co_await _sessionManager->disconnectAll();
    co_await _tlsServer->stop();
    _listeningPort = 0;
}

QCoro::Task<> AppContainer::revokeDevice(std::string deviceID) {
    co_await _sessionManager->revokeDevice(std::move(deviceID));
    _refreshTrustedDevices();
}

QCoro::Task<> AppContainer::setStartAtLogin(bool enabled) {
    co_await _startupManager.setEnabled(enabled);
    _state.setStartAtLogin(enabled);
}

void AppContainer::allowPairing(quint64 requestID) {
    _sessionManager->allowPairing(requestID);
}

void AppContainer::denyPairing(quint64 requestID) {
    _sessionManager->denyPairing(requestID);
}

void AppContainer::dismissPairingWarning() {
    _state.setPairingWarning(std::nullopt);
}

void AppContainer::dismissStoreNotice() {
    _state.setStoreNotice(std::nullopt);
}

void AppContainer::_refreshTrustedDevices() {
    _state.setTrustedDevices(_trustedDeviceStore.allDevices());
}

} // namespace zandivo

#include "app/app_container.h"

#include "base/logging.h"
#include "platform/descriptor_limit.h"

#include <QCoreApplication>

namespace zandivo {
namespace {

// The listener's port of the previous run: phones and firewall rules keep working across starts.
constexpr const char* portEntry = "com.zandivo.listenerPort";

} // namespace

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
    const quint16 previousPort = co_await _storedPort();
    _listeningPort = co_await _tlsServer->start(
        [this](Connection connection) {
            // Each session runs on its own and reports its failures itself.
            _sessionManager->handleConnection(std::move(connection));
        },
        previousPort);
    if (_listeningPort != previousPort)
        co_await _keepPort();

    // Phones can reach us without the rule or the advertisement: neither stops the start.
    co_await _openFirewall();
    connect(&_advertiser, &BonjourAdvertiser::statusChanged, this,
            &AppContainer::_showAdvertisingStatus);
    _advertiser.start(_listeningPort);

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

void AppContainer::retryReachability() {
    // Before the listener has its port there is nothing to open or advertise yet.
    if (!_started)
        return;
    _openFirewall();
    _advertiser.retry();
}

QCoro::Task<quint16> AppContainer::_storedPort() {
    const std::optional<std::string> stored = co_await _protectedStore.read(portEntry);
    bool valid = false;
    const quint16 port = stored ? QString::fromStdString(*stored).toUShort(&valid) : 0;
    co_return valid ? port : quint16{0};
}

QCoro::Task<> AppContainer::_keepPort() {
    try {
        co_await _protectedStore.write(portEntry, std::to_string(_listeningPort));
    } catch (const std::exception& e) {
        // Only the next start's port depends on it.
        qCWarning(lcApp, "Zandivo could not keep the listener's port: %s", e.what());
    }
}

QCoro::Task<> AppContainer::_openFirewall() {
    try {
        co_await _startupManager.ensureFirewallRule(_listeningPort);
        _state.setFirewallMessage(std::nullopt);
    } catch (const std::exception& e) {
        const QString message =
            QStringLiteral("the firewall rule could not be added: ") + QString::fromUtf8(e.what());
        qCWarning(lcStartup, "%s", qUtf8Printable(message));
        _state.setFirewallMessage(message);
    }
}

void AppContainer::_showAdvertisingStatus() {
    const BonjourAdvertiser::Status& status = _advertiser.status();
    _state.setReachableAt(status.address
                              ? *status.address + QLatin1Char(':') + QString::number(status.port)
                              : QString());
    switch (status.state) {
    case BonjourAdvertiser::State::Advertising:
        _state.setBonjourAdvertising(true);
        break;
    case BonjourAdvertiser::State::Retrying:
    case BonjourAdvertiser::State::Failed:
        _state.setBonjourAdvertising(false,
                                     QStringLiteral("mDNS advertising failed: ") + status.reason,
                                     status.state == BonjourAdvertiser::State::Retrying);
        break;
    case BonjourAdvertiser::State::Stopped:
        _state.setBonjourAdvertising(false);
        break;
    }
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
    // Phones come and go far more often than the devices change: the window follows a change.
    std::vector<TrustedDevice> devices = _trustedDeviceStore.allDevices();
    if (devices != _state.trustedDevices())
        _state.setTrustedDevices(std::move(devices));
}

} // namespace zandivo

#include "features/main_window/main_window_view.h"

#include "app/app_container.h"
#include "base/logging.h"

namespace zandivo {

MainWindowView::MainWindowView(AppContainer& container, QObject* parent)
    : QObject(parent)
    , _container(container)
    , _pairingRequests(container.state())
    , _trustedDevices(container.state()) {}

AppState* MainWindowView::state() const {
    return &_container.state();
}

void MainWindowView::allowPairing(quint64 requestID) {
    _container.allowPairing(requestID);
}

void MainWindowView::denyPairing(quint64 requestID) {
    _container.denyPairing(requestID);
}

void MainWindowView::dismissPairingWarning() {
    _container.dismissPairingWarning();
}

void MainWindowView::dismissStoreNotice() {
    _container.dismissStoreNotice();
}

void MainWindowView::revokeDevice(const QString& deviceID) {
    _revoke(deviceID.toStdString());
}

void MainWindowView::setStartAtLogin(bool enabled) {
    _switchStartAtLogin(enabled);
}

// Nobody awaits these two, so they keep their failures from getting lost.
QCoro::Task<> MainWindowView::_revoke(std::string deviceID) {
    try {
        co_await _container.revokeDevice(std::move(deviceID));
    } catch (const std::exception& e) {
        qCWarning(lcWindow, "Could not remove the device: %s", e.what());
    }
}

QCoro::Task<> MainWindowView::_switchStartAtLogin(bool enabled) {
    try {
        co_await _container.setStartAtLogin(enabled);
    } catch (const std::exception& e) {
        qCWarning(lcWindow, "Could not change start at login: %s", e.what());
    }
}

} // namespace zandivo

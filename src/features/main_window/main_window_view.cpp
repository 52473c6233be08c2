/*
 * Backs the QML window. Pairing answers, notice dismissals and reachability retries go straight to
 * the container, while revoking a device waits behind a single-shot timer per device so that the
 * row can still be restored. The two asynchronous calls run as coroutines that nobody awaits, and
 * each catches and logs its own failure.
 */
#include "features/main_window/main_window_view.h"

#include "app/app_container.h"
#include "base/logging.h"

namespace zandivo {
namespace {

constexpr auto kUndoTime = std::chrono::seconds(5);

} // namespace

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

void MainWindowView::removeDevice(const QString& deviceID) {
    // A second remove while the first is still counting down is ignored, so the time to undo is
    // not restarted.
    if (_pendingRemovals.contains(deviceID))
        return;
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    connect(timer.get(), &QTimer::timeout, this, [this, deviceID] {
        // Not deleted from inside its own signal.
        _pendingRemovals.extract(deviceID).mapped().release()->deleteLater();
        // The entry has already left the map when revoking starts, so an undo now finds nothing
        // and a later remove of the same device starts a new timer.
        _revoke(deviceID);
    });
    timer->start(kUndoTime);
    _pendingRemovals.emplace(deviceID, std::move(timer));
    _trustedDevices.setRemovalPending(deviceID, true);
}

void MainWindowView::undoRemoval(const QString& deviceID) {
    // Erasing destroys the timer, which stops it before it fires. An unknown ID, or one whose
    // timer has already fired, changes nothing.
    if (_pendingRemovals.erase(deviceID) > 0)
        _trustedDevices.setRemovalPending(deviceID, false);
}

void MainWindowView::setStartAtLogin(bool enabled) {
    _switchStartAtLogin(enabled);
}

void MainWindowView::retryReachability() {
    _container.retryReachability();
}

// Nobody awaits these two, so they keep their failures from getting lost.
QCoro::Task<> MainWindowView::_revoke(QString deviceID) {
    try {
        co_await _container.revokeDevice(deviceID.toStdString());
    } catch (const std::exception& e) {
        qCWarning(lcWindow, "Could not remove the device: %s", e.what());
        // Still trusted: the row says so again.
        _trustedDevices.setRemovalPending(deviceID, false);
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

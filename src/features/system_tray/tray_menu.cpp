#include "features/system_tray/tray_menu.h"

#include "base/logging.h"
#include "app/app_container.h"
#include "features/main_window/window_control.h"
#include "platform/app_paths.h"
#include "base/error.h"

#include <QCursor>

#include <algorithm>

namespace zandivo {
namespace {

QString statusText(const std::vector<std::string>& connected) {
    if (connected.empty()) return QStringLiteral("No devices connected");
    std::string names;
    for (const auto& name : connected) names += (names.empty() ? "" : ", ") + name;
    return QStringLiteral("Connected: ") + QString::fromStdString(names);
}

} // namespace

TrayMenu::TrayMenu(AppContainer& container, WindowControl& windowControl)
    : _container(container)
    , _windowControl(windowControl) {}

TrayMenu::~TrayMenu() {
    if (_listener) _container.state.removeStateListener(*_listener);
    _icon.setContextMenu(nullptr);
    delete _menu;
}

void TrayMenu::init() {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        qCWarning(lcTray, "No system tray available: Zandivo runs without a tray icon");
        return;
    }
    const auto iconPath = platform::assetPath("tray_icon.ico");
    const QIcon image(QString::fromStdU16String(iconPath.u16string()));
    if (image.availableSizes().isEmpty()) throw Error("Cannot load the tray icon " + iconPath.string());
    _icon.setIcon(image);
    _icon.setToolTip(QStringLiteral("Zandivo"));
    // A right click opens the context menu by itself; a left click opens it here.
    QObject::connect(&_icon, &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger && _menu) _menu->popup(QCursor::pos());
    });
    _rebuildMenu();
    _icon.show();
    _listener = _container.state.addStateListener([this] { _onAppStateChanged(); });
}

void TrayMenu::_rebuildMenu() {
    _lastConnectedNames = _container.state.connectedDevices();

    auto* menu = new QMenu;
    menu->addAction(statusText(_lastConnectedNames))->setEnabled(false);
    menu->addSeparator();
    QObject::connect(menu->addAction(QStringLiteral("Show Window")), &QAction::triggered, [this] { _show(); });
    QObject::connect(menu->addAction(QStringLiteral("Quit")), &QAction::triggered, [this] { quit(); });
    _icon.setContextMenu(menu);
    if (_menu) _menu->deleteLater();
    _menu = menu;
}

void TrayMenu::_onAppStateChanged() {
    const auto& connected = _container.state.connectedDevices();
    const bool sameNames = connected.size() == _lastConnectedNames.size() &&
                           std::all_of(connected.begin(), connected.end(), [this](const std::string& name) {
                               return std::find(_lastConnectedNames.begin(), _lastConnectedNames.end(), name) !=
                                      _lastConnectedNames.end();
                           });
    if (!sameNames) _rebuildMenu();
}

void TrayMenu::_show() { _windowControl.present(); }

QCoro::Task<> TrayMenu::quit() {
    if (_quitting) co_return;
    _quitting = true;
    // The shutdown's own state changes must not rebuild the menu.
    if (_listener) _container.state.removeStateListener(*_listener);
    _listener.reset();
    try {
        co_await _container.dispose();
    } catch (const std::exception& e) {
        qCWarning(lcTray, "Zandivo could not shut down cleanly: %s", e.what());
        _quitting = false;
        co_return;
    }
    _windowControl.destroy();
}

} // namespace zandivo

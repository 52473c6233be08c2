#include "features/system_tray/tray_menu.h"

#include "app/app_container.h"
#include "base/error.h"
#include "base/logging.h"
#include "features/main_window/window_control.h"
#include "platform/app_paths.h"

#include <QCursor>
#include <algorithm>

namespace zandivo {
namespace {

QString statusText(const QStringList& connected) {
    if (connected.isEmpty())
        return QStringLiteral("No devices connected");
    return QStringLiteral("Connected: ") + connected.join(QStringLiteral(", "));
}

} // namespace

TrayMenu::TrayMenu(AppContainer& container, WindowControl& windowControl)
    : _container(container)
    , _windowControl(windowControl) {}

TrayMenu::~TrayMenu() {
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
    if (image.availableSizes().isEmpty())
        throw Error("Cannot load the tray icon " + iconPath.string());
    _icon.setIcon(image);
    _icon.setToolTip(QStringLiteral("Zandivo"));
    // A right click opens the context menu by itself; a left click opens it here. Windows
    // closes a menu on a click elsewhere only when its program holds the foreground, which a
    // click on the icon allows it to take.
    QObject::connect(&_icon, &QSystemTrayIcon::activated,
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         if (reason != QSystemTrayIcon::Trigger || !_menu)
                             return;
                         _menu->popup(QCursor::pos());
                         _menu->activateWindow();
                     });
    _rebuildMenu();
    _icon.show();
    _following = QObject::connect(&_container.state(), &AppState::connectedDevicesChanged, &_icon,
                                  [this] { _onConnectedDevicesChanged(); });
    QObject::connect(&_container, &AppContainer::pairingRequested, &_icon,
                     [this](const QString& deviceName) { _notifyPairingRequest(deviceName); });
}

// The window comes up without the focus, so the user may not look at it otherwise.
void TrayMenu::_notifyPairingRequest(const QString& deviceName) {
    _icon.showMessage(QStringLiteral("Pairing request"),
                      deviceName + QStringLiteral(" asks to control this PC. Allow or deny it in "
                                                  "the Zandivo window."));
}

void TrayMenu::_rebuildMenu() {
    _lastConnectedNames = _container.state().connectedDevices();

    auto* menu = new QMenu;
    menu->addAction(statusText(_lastConnectedNames))->setEnabled(false);
    menu->addSeparator();
    QObject::connect(menu->addAction(QStringLiteral("Show Window")), &QAction::triggered,
                     [this] { _show(); });
    QObject::connect(menu->addAction(QStringLiteral("Quit")), &QAction::triggered,
                     [this] { _quit(); });
    _icon.setContextMenu(menu);
    if (_menu)
        _menu->deleteLater();
    _menu = menu;
}

// Only a different set of names rebuilds the menu, not the same names in another order.
void TrayMenu::_onConnectedDevicesChanged() {
    const QStringList& connected = _container.state().connectedDevices();
    const bool sameNames =
        connected.size() == _lastConnectedNames.size() &&
        std::all_of(connected.begin(), connected.end(),
                    [this](const QString& name) { return _lastConnectedNames.contains(name); });
    if (!sameNames)
        _rebuildMenu();
}

void TrayMenu::_show() {
    _windowControl.present();
}

void TrayMenu::_quit() {
    // The shutdown's own state changes must not rebuild the menu.
    QObject::disconnect(_following);
    _container.shutdown();
}

} // namespace zandivo

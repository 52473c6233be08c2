#pragma once

#include <QMenu>
#include <QPointer>
#include <QStringList>
#include <QSystemTrayIcon>

namespace zandivo {

class AppContainer;
class WindowControl;

// The notification-area icon and its menu: the connection status, "Show Window" and "Quit",
// the one way to end the program. The icon carries a dot while phones are connected (another
// colour while a pairing request waits) and its tooltip says the same in words. A new pairing
// request posts a notification.
class TrayMenu {
public:
    TrayMenu(AppContainer& container, WindowControl& windowControl);
    ~TrayMenu();
    TrayMenu(const TrayMenu&) = delete;
    TrayMenu& operator=(const TrayMenu&) = delete;

    // Shows the icon with its first menu and follows the connected phones and pairing
    // requests. Without a system tray the program goes on without an icon until a tray starts.
    // Fails when the icon cannot be loaded.
    void init();

    // The badges' colours.
    static const QColor connectedBadge;
    static const QColor pairingBadge;

    // The current context menu.
    QMenu* menu() const { return _menu; }
    const QSystemTrayIcon& icon() const { return _icon; }

private:
    void _rebuildMenu();
    void _onConnectedDevicesChanged();
    void _showStatus();
    void _notifyPairingRequest(const QString& deviceName);
    void _show();
    void _quit();

    AppContainer& _container;
    WindowControl& _windowControl;
    QSystemTrayIcon _icon;
    QPointer<QMenu> _menu;
    QStringList _lastConnectedNames;
    QMetaObject::Connection _following;
    QMetaObject::Connection _followingPairing;
    QIcon _idleIcon;
    QIcon _connectedIcon;
    QIcon _pairingIcon;
};

} // namespace zandivo

#pragma once

#include "app/app_state.h"

#include <QCoro/QCoroTask>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>

#include <optional>
#include <string>
#include <vector>

namespace zandivo {

class AppContainer;
class WindowControl;

// The notification-area icon and its menu: the connection status, "Show Window" and "Quit",
// the one way to end the program.
class TrayMenu {
public:
    TrayMenu(AppContainer& container, WindowControl& windowControl);
    ~TrayMenu();
    TrayMenu(const TrayMenu&) = delete;
    TrayMenu& operator=(const TrayMenu&) = delete;

    // Shows the icon with its first menu and follows the state. Without a system tray the
    // program goes on without an icon. Fails when the icon cannot be loaded.
    void init();
    // The orderly shutdown: stop following the state, stop the network side, destroy the
    // window. Also what SIGINT and SIGTERM run. Handles its own failures.
    QCoro::Task<> quit();

    // The current context menu, null without a system tray.
    QMenu* menu() const { return _menu; }
    const QSystemTrayIcon& icon() const { return _icon; }

private:
    void _rebuildMenu();
    void _onAppStateChanged();
    void _show();

    AppContainer& _container;
    WindowControl& _windowControl;
    QSystemTrayIcon _icon;
    QPointer<QMenu> _menu;
    std::vector<std::string> _lastConnectedNames;
    std::optional<AppState::ListenerId> _listener;
    bool _quitting = false;
};

} // namespace zandivo

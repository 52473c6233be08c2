#pragma once

#include "features/main_window/main_window_view.h"

#include <QQmlApplicationEngine>
#include <QQuickWindow>

namespace zandivo {

class AppContainer;
class WindowControl;

// The window's QML engine and root view: it loads the main window from the Zandivo QML
// module with its backend, a MainWindowView over the container, and hands the window to the
// window control once it exists.
class ZandivoApp {
public:
    ZandivoApp(AppContainer& container, WindowControl& windowControl);

    QQuickWindow* window() const;

private:
    MainWindowView _view;
    QQmlApplicationEngine _engine;
};

} // namespace zandivo

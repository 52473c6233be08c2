#pragma once

#include "features/main_window/main_window_view.h"

#include <QQmlApplicationEngine>
#include <QQuickWindow>

namespace zandivo {

class AppContainer;
class WindowControl;

// The root view: the main window, built from QML over the container, handed to the window
// control once it exists.
class ZandivoApp {
public:
    ZandivoApp(AppContainer& container, WindowControl& windowControl);

    QQuickWindow* window() const;

private:
    MainWindowView _view;
    QQmlApplicationEngine _engine;
};

} // namespace zandivo

#include "app/app_container.h"
#include "base/logging.h"
#include "features/main_window/window_control.h"
#include "features/main_window/zandivo_app.h"
#include "features/system_tray/tray_menu.h"
#include "platform/termination_signals.h"

#include <QApplication>
#include <QTimer>

#include <memory>
#include <optional>

namespace {

using namespace zandivo;

// What the running program is made of once start-up has succeeded.
struct Desktop {
    AppContainer& container;
    WindowControl& windowControl;
    std::optional<TrayMenu> tray;
    std::optional<ZandivoApp> app;
    // SIGINT or SIGTERM during start-up: shut down as soon as there is something to shut down.
    bool terminationRequested = false;
};

void onTermination(Desktop& desktop) {
    if (desktop.app)
        desktop.tray->quit();
    else
        desktop.terminationRequested = true;
}

QCoro::Task<> run(Desktop& desktop) {
    try {
        co_await desktop.container.start();
        desktop.windowControl.setUpWhenReady();
        desktop.tray.emplace(desktop.container, desktop.windowControl);
        desktop.tray->init();
        desktop.app.emplace(desktop.container, desktop.windowControl);
    } catch (const std::exception& e) {
        qCWarning(lcApp, "Zandivo could not start: %s", e.what());
        QCoreApplication::exit(1);
        co_return;
    }
    if (desktop.terminationRequested) desktop.tray->quit();
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    installDiagnosticsHandler();
    QApplication::setApplicationName(QStringLiteral("Zandivo"));
    QApplication::setApplicationDisplayName(QStringLiteral("Zandivo"));
    // Closing the window only hides it; the tray's "Quit" ends the program.
    QApplication::setQuitOnLastWindowClosed(false);

    WindowControl windowControl;
    AppContainer container;
    // A pairing request shows the window, even one that arrives before the window exists.
    container.presentWindow = [&windowControl] { windowControl.present(); };
    Desktop desktop{container, windowControl, std::nullopt, std::nullopt};
    platform::onTerminationRequest([&desktop] { onTermination(desktop); });
    // Start inside the event loop, so that a failure can end it.
    QTimer::singleShot(0, &application, [&desktop] { run(desktop); });
    return QApplication::exec();
}

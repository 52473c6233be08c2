#include "app/app_container.h"
#include "app/single_copy.h"
#include "base/logging.h"
#include "features/main_window/window_control.h"
#include "features/main_window/zandivo_app.h"
#include "features/start_failure/start_failure_dialog.h"
#include "features/system_tray/tray_menu.h"
#include "platform/termination_signals.h"

#include <QApplication>
#include <QTimer>
#include <optional>

namespace {

using namespace zandivo;

// What the running program is made of once start-up has succeeded.
struct Desktop {
    AppContainer& container;
    WindowControl& windowControl;
    std::optional<TrayMenu> tray;
    std::optional<ZandivoApp> app;
};

QCoro::Task<> run(Desktop& desktop) {
    try {
        co_await desktop.container.start();
        desktop.windowControl.setUpWhenReady();
        desktop.tray.emplace(desktop.container, desktop.windowControl);
        desktop.tray->init();
        desktop.app.emplace(desktop.container, desktop.windowControl);
    } catch (const std::exception& e) {
        qCWarning(lcApp, "Zandivo could not start: %s", e.what());
        showStartFailureDialog(QString::fromUtf8(e.what()));
        QCoreApplication::exit(1);
    }
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    installDiagnosticsHandler();
    QApplication::setApplicationName(QStringLiteral("Zandivo"));
    QApplication::setApplicationDisplayName(QStringLiteral("Zandivo"));
    // Closing the window only hides it; the container's shutdown ends the program.
    QApplication::setQuitOnLastWindowClosed(false);

    // Before anything else starts: a second copy would write the same store.
    SingleCopy singleCopy;
    try {
        if (!singleCopy.claim())
            return 0; // the running copy shows its window
    } catch (const std::exception& e) {
        qCWarning(lcApp, "Zandivo could not start: %s", e.what());
        showStartFailureDialog(QString::fromUtf8(e.what()));
        return 1;
    }

    WindowControl windowControl;
    AppContainer container;
    // A pairing request shows the window without taking the keyboard from another application;
    // a later launch is the user asking for it. Either may come before the window exists.
    QObject::connect(&container, &AppContainer::pairingRequested,
                     [&windowControl] { windowControl.presentWithoutFocus(); });
    QObject::connect(&singleCopy, &SingleCopy::showWindowRequested,
                     [&windowControl] { windowControl.present(); });
    platform::onTerminationRequest([&container] { container.shutdown(); });
    Desktop desktop{container, windowControl, std::nullopt, std::nullopt};
    // Start inside the event loop, so that a failure can end it.
    QTimer::singleShot(0, &application, [&desktop] { run(desktop); });
    return QApplication::exec();
}

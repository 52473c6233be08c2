#include "app/app_container.h"
#include "app/single_copy.h"
#include "base/logging.h"
#include "features/main_window/window_control.h"
#include "features/main_window/zandivo_app.h"
#include "features/start_failure/start_failure_dialog.h"
#include "features/system_tray/tray_menu.h"
#include "platform/app_paths.h"
#include "platform/termination_signals.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>
#include <QTimer>
#include <cstdio>
#include <optional>

namespace {

using namespace zandivo;

// What the running program is made of once start-up has succeeded. In the background the
// window (and its QML engine) is built only when it is first shown.
struct Desktop {
    AppContainer& container;
    WindowControl& windowControl;
    bool background;
    bool startFailed = false;
    std::optional<TrayMenu> tray;
    std::optional<ZandivoApp> app;
};

QString pathText(const std::filesystem::path& path) {
    return QString::fromStdU16String(path.u16string());
}

// What the user can do about a failed start, naming the file involved.
QString adviceFor(const std::exception& failure, const AppContainer& container) {
    if (const auto* setAside = dynamic_cast<const StoreSetAside*>(&failure))
        return QStringLiteral("Zandivo's data could not be read and was set aside in %1. Start "
                              "Zandivo again: it starts anew, and phones must pair again.")
            .arg(pathText(setAside->aside()));
    try {
        return QStringLiteral("Zandivo keeps its data in %1. Check that this folder can be read "
                              "and written and that the disk has room, then start Zandivo again.")
            .arg(pathText(container.dataFile()));
    } catch (const std::exception&) {
        return QStringLiteral("Check that your home folder can be read and written, then start "
                              "Zandivo again.");
    }
}

QCoro::Task<> run(Desktop& desktop) {
    try {
        co_await desktop.container.start();
        if (desktop.background)
            desktop.windowControl.setUpOnFirstShow();
        else
            desktop.windowControl.setUpWhenReady();
        desktop.tray.emplace(desktop.container, desktop.windowControl);
        desktop.tray->init();
        desktop.windowControl.buildOnDemand(
            [&desktop] { desktop.app.emplace(desktop.container, desktop.windowControl); });
    } catch (const std::exception& e) {
        qCWarning(lcApp, "Zandivo could not start: %s", e.what());
        desktop.startFailed = true;
        showStartFailureDialog(QString::fromUtf8(e.what()), adviceFor(e, desktop.container));
        QCoreApplication::exit(1);
    }
}

struct Options {
    bool background = false;
};

// Reads the command line before any window system is needed, so that --help works anywhere.
// Ends the process for --help, --version and a command line it does not understand.
Options parseOptions(int argc, char** argv) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Zandivo: the PC companion of the Zandivo phone remote control."));
    const QCommandLineOption background(
        QStringLiteral("background"),
        QStringLiteral("Start with the tray icon only; the window opens when asked for."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("Show the version and exit."));
    parser.addOptions({background, help, version});
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    // Qt names the program only once an application object exists.
    const QString usage =
        parser.helpText().replace(QStringLiteral("<executable_name>"), QStringLiteral("zandivo"));
    if (!parser.parse(arguments) || !parser.positionalArguments().isEmpty()) {
        const QString error = parser.positionalArguments().isEmpty()
                                  ? parser.errorText()
                                  : QStringLiteral("Unexpected argument '%1'.")
                                        .arg(parser.positionalArguments().first());
        std::fprintf(stderr, "zandivo: %s\n%s", qPrintable(error), qPrintable(usage));
        std::exit(2);
    }
    if (parser.isSet(help)) {
        std::fputs(qPrintable(usage), stdout);
        std::exit(0);
    }
    if (parser.isSet(version)) {
        std::puts("Zandivo " ZANDIVO_VERSION);
        std::exit(0);
    }
    return {parser.isSet(background)};
}

} // namespace

int main(int argc, char** argv) {
    const Options options = parseOptions(argc, argv);
    QApplication application(argc, argv);
    installDiagnosticsHandler();
    QApplication::setApplicationName(QStringLiteral("Zandivo"));
    QApplication::setApplicationDisplayName(QStringLiteral("Zandivo"));
    // The title bar, the taskbar and the message boxes carry the program's icon.
    QApplication::setWindowIcon(
        QIcon(QString::fromStdU16String(platform::assetPath("tray_icon.ico").u16string())));
    // Closing the window only hides it; the container's shutdown ends the program.
    QApplication::setQuitOnLastWindowClosed(false);

    // Before anything else starts: a second copy would write the same store.
    SingleCopy singleCopy;
    try {
        if (!singleCopy.claim())
            return 0; // the running copy shows its window
    } catch (const std::exception& e) {
        qCWarning(lcApp, "Zandivo could not start: %s", e.what());
        showStartFailureDialog(QString::fromUtf8(e.what()),
                               QStringLiteral("If Zandivo is already running, quit it from its "
                                              "tray icon; then start Zandivo again."));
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
    Desktop desktop{container, windowControl, options.background,
                    false,     std::nullopt,  std::nullopt};
    // After a failed start nothing runs but the message box: ending closes it.
    platform::onTerminationRequest([&desktop] {
        if (desktop.startFailed)
            QCoreApplication::exit(1);
        else
            desktop.container.shutdown();
    });
    // Start inside the event loop, so that a failure can end it.
    QTimer::singleShot(0, &application, [&desktop] { run(desktop); });
    return QApplication::exec();
}

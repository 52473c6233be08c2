#include "app_container.h"
#include "platform/termination_signals.h"

#include <QApplication>
#include <QTimer>

#include <iostream>

namespace {

using zandivo::AppContainer;

QCoro::Task<> shutDown(AppContainer& container) {
    try {
        co_await container.dispose();
    } catch (const std::exception& e) {
        std::cerr << "Zandivo could not shut down cleanly: " << e.what() << std::endl;
    }
    QCoreApplication::quit();
}

QCoro::Task<> run(AppContainer& container) {
    try {
        co_await container.start();
    } catch (const std::exception& e) {
        std::cerr << "Zandivo could not start: " << e.what() << std::endl;
        QCoreApplication::exit(1);
        co_return;
    }
    zandivo::platform::onTerminationRequest([&container] { shutDown(container); });
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Zandivo"));
    QApplication::setApplicationDisplayName(QStringLiteral("Zandivo"));
    QApplication::setQuitOnLastWindowClosed(false);

    AppContainer container;
    // Start inside the event loop, so that a failure can end it.
    QTimer::singleShot(0, &application, [&container] { run(container); });
    return QApplication::exec();
}

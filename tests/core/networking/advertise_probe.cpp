// Advertises port argv[1] with BonjourAdvertiser until a line arrives on standard input,
// then stops. Reports each change of the advertisement, with the time since the start, on
// standard output: "advertised after N ms at ADDRESS" or "failed: REASON".
#include "core/networking/bonjour_advertiser.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {

QCoro::Task<> stopAndQuit(zandivo::BonjourAdvertiser& advertiser) {
    QElapsedTimer clock;
    clock.start();
    co_await advertiser.stop();
    std::cout << "stopped after " << clock.elapsed() << " ms" << std::endl;
    QCoreApplication::quit();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::cerr << "usage: advertise_probe PORT" << std::endl;
        return 2;
    }
    const auto port = static_cast<quint16>(std::stoul(argv[1]));
    zandivo::BonjourAdvertiser advertiser;

    QElapsedTimer clock;
    clock.start();
    QObject::connect(&advertiser, &zandivo::BonjourAdvertiser::statusChanged, [&] {
        const auto& status = advertiser.status();
        using State = zandivo::BonjourAdvertiser::State;
        if (status.state == State::Advertising)
            std::cout << "advertised after " << clock.elapsed() << " ms at "
                      << status.address.value_or("<none>").toStdString() << std::endl;
        else if (status.state != State::Stopped)
            std::cout << "failed: " << status.reason.toStdString() << std::endl;
    });
    advertiser.start(port);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        input.setEnabled(false);
        stopAndQuit(advertiser);
    });
    return QCoreApplication::exec();
}

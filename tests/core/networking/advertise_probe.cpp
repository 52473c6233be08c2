// Advertises port argv[1] with BonjourAdvertiser until a line arrives on standard input,
// then stops. Reports each step, with its duration, on standard output.
#include "base/error.h"
#include "core/networking/bonjour_advertiser.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <iostream>
#include <optional>
#include <string>

namespace {

// The start's error text, if any (QCoro::waitFor never returns from a task that fails).
QCoro::Task<std::optional<std::string>> startError(zandivo::BonjourAdvertiser& advertiser,
                                                   quint16 port) {
    try {
        co_await advertiser.start(port);
    } catch (const zandivo::Error& error) {
        co_return error.what();
    }
    co_return std::nullopt;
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
    const std::optional<std::string> error = QCoro::waitFor(startError(advertiser, port));
    if (error) {
        std::cout << "failed: " << *error << std::endl;
        return 1;
    }
    std::cout << "advertised after " << clock.elapsed() << " ms" << std::endl;

    std::string line;
    std::getline(std::cin, line);
    clock.restart();
    QCoro::waitFor(advertiser.stop());
    std::cout << "stopped after " << clock.elapsed() << " ms" << std::endl;
    return 0;
}

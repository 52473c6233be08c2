#include "app_container.h"

namespace zandivo {

AppContainer::AppContainer() = default;

QCoro::Task<> AppContainer::start() {
    co_await certificateManager.loadOrCreate();
    tlsServer.assign(std::make_unique<TlsServer>(certificateManager));
    const quint16 port = co_await tlsServer->start([](Connection connection) {
        connection->disconnectFromHost();
    });
    (void)port;
}

QCoro::Task<> AppContainer::dispose() {
    co_await tlsServer->stop();
}

} // namespace zandivo

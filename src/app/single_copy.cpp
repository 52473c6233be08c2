#include "app/single_copy.h"

#include "base/error.h"
#include "platform/app_paths.h"

#include <QCoro/QCoroLocalSocket>
#include <QDeadlineTimer>
#include <QLockFile>
#include <chrono>

namespace zandivo {
namespace {

using namespace std::chrono_literals;

// The one request there is.
constexpr QByteArrayView kShowWindow = "show window\n";
// How long a launch waits for another one that is deciding at the same moment.
constexpr auto kLockWait = 5s;
constexpr auto kConnectWait = 2s;
// A caller that sends nothing, or too slowly, holds no connection for longer.
constexpr auto kRequestWait = 2s;

QString pathText(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return QString::fromUtf8(reinterpret_cast<const char*>(text.data()),
                             static_cast<qsizetype>(text.size()));
}

} // namespace

bool SingleCopy::claim() {
    const platform::SingleCopyPlace place = platform::singleCopyPlace();
    const QString name = QString::fromStdString(place.channelName);
    // Two launches at the same moment decide one after the other. A lock left by a copy that
    // died is taken over.
    QLockFile lock(pathText(place.lockFile));
    if (!lock.tryLock(std::chrono::milliseconds(kLockWait).count()))
        throw Error("Cannot lock " + pathText(place.lockFile).toStdString());

    QLocalSocket running;
    running.connectToServer(name);
    if (running.waitForConnected(std::chrono::milliseconds(kConnectWait).count())) {
        running.write(kShowWindow.data(), kShowWindow.size());
        running.waitForBytesWritten(std::chrono::milliseconds(kConnectWait).count());
        running.disconnectFromServer();
        return false;
    }
    // Nobody listens: no copy runs, or one crashed and left its socket behind.
    if (running.error() != QLocalSocket::ServerNotFoundError &&
        running.error() != QLocalSocket::ConnectionRefusedError)
        throw Error("Another copy of Zandivo does not answer: " +
                    running.errorString().toStdString());
    QLocalServer::removeServer(name);
    _server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!_server.listen(name))
        throw Error("Cannot listen on " + name.toStdString() + ": " +
                    _server.errorString().toStdString());
    connect(&_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* connection = _server.nextPendingConnection())
            _serve(connection);
    });
    return true;
}

QCoro::Task<> SingleCopy::_serve(QLocalSocket* connection) {
    // Never more than the request's length is read; the first byte that does not fit ends it.
    QByteArray request;
    const QDeadlineTimer deadline(kRequestWait);
    while (request.size() < kShowWindow.size() && kShowWindow.startsWith(request)) {
        if (connection->bytesAvailable() == 0) {
            const bool arrived =
                co_await qCoro(connection)
                    .waitForReadyRead(std::chrono::milliseconds(deadline.remainingTime()));
            if (!arrived)
                break;
        }
        request += connection->read(kShowWindow.size() - request.size());
    }
    if (request == kShowWindow)
        emit showWindowRequested();
    connection->abort();
    connection->deleteLater();
}

} // namespace zandivo

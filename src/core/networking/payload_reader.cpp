#include "core/networking/payload_reader.h"

#include <QCoreApplication>

#include <array>
#include <coroutine>

namespace zandivo {

// One pending wait. Shared by the signal connections and the posted resumption, so that
// a second signal, or a cancel after a signal, resumes the waiter only once.
struct PayloadReader::Wakeup {
    std::coroutine_handle<> waiter;
    bool fired = false;

    static void fire(const std::shared_ptr<Wakeup>& wakeup) {
        if (wakeup->fired) return;
        wakeup->fired = true;
        // From the event loop, never inside the socket's own signal emission.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [wakeup] { wakeup->waiter.resume(); },
                                  Qt::QueuedConnection);
    }
};

// Resumes on the first news of the socket: bytes, the end, an error, or its destruction.
class PayloadReader::SocketActivity {
public:
    SocketActivity(QAbstractSocket& socket, std::shared_ptr<Wakeup> wakeup)
        : _socket(socket), _wakeup(std::move(wakeup)) {}
    SocketActivity(const SocketActivity&) = delete;
    SocketActivity& operator=(const SocketActivity&) = delete;
    ~SocketActivity() {
        for (const auto& connection : _connections) QObject::disconnect(connection);
    }

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> waiter) {
        _wakeup->waiter = waiter;
        const auto onActivity = [wakeup = _wakeup] { Wakeup::fire(wakeup); };
        _connections = {
            QObject::connect(&_socket, &QIODevice::readyRead, onActivity),
            QObject::connect(&_socket, &QAbstractSocket::disconnected, onActivity),
            QObject::connect(&_socket, &QAbstractSocket::errorOccurred, onActivity),
            QObject::connect(&_socket, &QObject::destroyed, onActivity),
        };
    }

    void await_resume() const noexcept {}

private:
    QAbstractSocket& _socket;
    std::shared_ptr<Wakeup> _wakeup;
    std::array<QMetaObject::Connection, 4> _connections;
};

PayloadReader::PayloadReader(QAbstractSocket& socket) : _socket(&socket) {
    _errorConnection = QObject::connect(&socket, &QAbstractSocket::errorOccurred,
                                        [this](QAbstractSocket::SocketError error) {
        // The peer's orderly close is the normal end of the stream.
        if (error == QAbstractSocket::RemoteHostClosedError || _socketError) return;
        _socketError = _socket->errorString().toStdString();
    });
}

PayloadReader::~PayloadReader() { QObject::disconnect(_errorConnection); }

QCoro::Task<bool> PayloadReader::waitForNext() {
    while (true) {
        if (_nextPayload || _nextError) co_return true;
        if (_finished) co_return false;
        try {
            _nextPayload = _deframer.next();
        } catch (const Error& error) {
            _nextError = error;
            _finish();
            co_return true;
        }
        if (_nextPayload) co_return true;

        if (!_socket) {
            _finish();
            co_return false;
        }
        if (_socket->bytesAvailable() > 0) {
            _deframer.feed(_socket->readAll());
            continue;
        }
        if (_socketError) {
            _nextError = Error(*_socketError);
            _finish();
            co_return true;
        }
        if (_socket->state() == QAbstractSocket::UnconnectedState) {
            _finish();
            co_return false;
        }
        _pendingWakeup = std::make_shared<Wakeup>();
        co_await SocketActivity(*_socket, _pendingWakeup);
        _pendingWakeup.reset();
    }
}

ZandivoFramer::Payload PayloadReader::take() {
    if (_nextError) {
        const Error error = std::move(*_nextError);
        _nextError.reset();
        throw error;
    }
    if (!_nextPayload) throw Error("No payload is waiting to be taken");
    ZandivoFramer::Payload payload = std::move(*_nextPayload);
    _nextPayload.reset();
    return payload;
}

void PayloadReader::cancel() {
    _nextPayload.reset();
    _nextError.reset();
    _finish();
    if (_pendingWakeup) Wakeup::fire(_pendingWakeup);
}

void PayloadReader::_finish() {
    _finished = true;
    QObject::disconnect(_errorConnection);
}

} // namespace zandivo

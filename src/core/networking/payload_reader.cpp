/*
 * Lets a coroutine pull framed payloads from a socket one at a time. waitForNext feeds socket
 * bytes to the deframer until a payload, an error or the end is there. take then hands over the
 * payload or throws the error. Socket signals only resume a wait that is pending, and the error
 * handler records the first real socket error. Once finished, no more errors are recorded, and
 * waitForNext returns false after the held result is taken.
 */
#include "core/networking/payload_reader.h"

namespace zandivo {

PayloadReader::PayloadReader(QAbstractSocket& socket)
    : _socket(&socket) {
    _errorConnection = QObject::connect(
        &socket, &QAbstractSocket::errorOccurred, [this](QAbstractSocket::SocketError error) {
            // The peer's orderly close is the normal end of the stream.
            if (error == QAbstractSocket::RemoteHostClosedError || _socketError)
                return;
            _socketError = _socket->errorString().toStdString();
        });
    const auto wake = [this] {
        if (_pendingWakeup)
            (*_pendingWakeup)();
    };
    _newsConnections = {QObject::connect(&socket, &QIODevice::readyRead, wake),
                        QObject::connect(&socket, &QAbstractSocket::disconnected, wake),
                        QObject::connect(&socket, &QAbstractSocket::errorOccurred, wake),
                        QObject::connect(&socket, &QObject::destroyed, wake)};
}

// The handlers capture this, so they must be disconnected before the reader goes away.
PayloadReader::~PayloadReader() {
    QObject::disconnect(_errorConnection);
    for (const auto& connection : _newsConnections)
        QObject::disconnect(connection);
}

QCoro::Task<bool> PayloadReader::waitForNext() {
    while (true) {
        if (_nextPayload || _nextError)
            co_return true;
        if (_finished)
            co_return false;
        // Buffered payloads come before any socket error or disconnection, so data sent just
        // before a close is still delivered.
        try {
            _nextPayload = _deframer.next();
        } catch (const Error& error) {
            _nextError = error;
            _finish();
            co_return true;
        }
        if (_nextPayload)
            co_return true;

        if (!_socket) {
            _finish();
            co_return false;
        }
        if (const qint64 available = _socket->bytesAvailable(); available > 0) {
            // Exactly what is there: readAll() would leave an idle connection holding a
            // buffer of the socket's chunk size.
            _deframer.feed(_socket->read(available));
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
        // The first news of the socket: bytes, the end, an error, or its destruction.
        EventLoopWakeup activity;
        _pendingWakeup = activity.trigger();
        co_await activity;
        // After a wakeup the loop checks everything again; a wakeup from cancel ends it with
        // false.
        _pendingWakeup.reset();
    }
}

ZandivoFramer::Payload PayloadReader::take() {
    if (_nextError) {
        const Error error = std::move(*_nextError);
        _nextError.reset();
        throw error;
    }
    if (!_nextPayload)
        throw Error("No payload is waiting to be taken");
    ZandivoFramer::Payload payload = std::move(*_nextPayload);
    _nextPayload.reset();
    return payload;
}

void PayloadReader::cancel() {
    _nextPayload.reset();
    _nextError.reset();
    // Finishing first means the woken waitForNext finds nothing held and returns false.
    _finish();
    if (_pendingWakeup)
        (*_pendingWakeup)();
}

bool PayloadReader::hasUnreadBytes() const {
    // Counts a payload or error not yet taken and bytes the deframer holds, not only bytes waiting
    // on the socket.
    return _nextPayload || _nextError || _deframer.hasUnreadBytes() ||
           (_socket && _socket->bytesAvailable() > 0);
}

void PayloadReader::_finish() {
    _finished = true;
    QObject::disconnect(_errorConnection);
}

} // namespace zandivo

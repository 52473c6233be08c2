#pragma once

#include "base/error.h"
#include "base/event_loop_wakeup.h"
#include "core/networking/zandivo_framer.h"

#include <QAbstractSocket>
#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QPointer>
#include <array>
#include <optional>

namespace zandivo {

// The payloads of one connection, pulled one at a time: the connection's bytes go through a
// ZandivoFramer::Deframer only while a wait is pending, so nothing is read ahead.
// The reader waits on the socket's signals and never spins on bytes already buffered.
// Must outlive any pending waitForNext(); the socket may be destroyed at any time (that ends the
// stream).
class PayloadReader {
public:
    // For a connected socket (a QSslSocket after its handshake, or plain TCP).
    explicit PayloadReader(QAbstractSocket& socket);
    ~PayloadReader();
    PayloadReader(const PayloadReader&) = delete;
    PayloadReader& operator=(const PayloadReader&) = delete;

    // True when a payload or an error is next; false once the stream has ended (the peer
    // closed, the socket was closed or destroyed, or the reader was cancelled). A truncated
    // frame at the end is dropped silently.
    QCoro::Task<bool> waitForNext();

    // The next payload, after waitForNext() answered true. Fails with the stream's error
    // when that is next (the socket's error text, or the oversized-frame error); the stream
    // has ended after it.
    ZandivoFramer::Payload take();

    // The longest payload accepted from now on (ZandivoFramer::maxPayloadLength at first).
    void setMaxPayloadLength(std::uint32_t length) { _deframer.setMaxPayloadLength(length); }

    // Stops reading the socket at once: a pending wait answers false, nothing more is delivered.
    void cancel();

    // Bytes have arrived that no payload has taken yet; the next may already be complete.
    bool hasUnreadBytes() const;

private:
    void _finish();

    QPointer<QAbstractSocket> _socket;
    ZandivoFramer::Deframer _deframer;
    std::optional<ZandivoFramer::Payload> _nextPayload;
    std::optional<Error> _nextError;
    // The socket's first failure other than the peer's orderly close.
    std::optional<std::string> _socketError;
    // Ended, failed or cancelled: the socket is no longer read.
    bool _finished = false;
    QMetaObject::Connection _errorConnection;
    // The socket's news (bytes, the end, an error, its destruction), made once rather than
    // for every wait.
    std::array<QMetaObject::Connection, 4> _newsConnections;
    // Wakes the pending wait, if there is one.
    std::optional<EventLoopWakeup::Trigger> _pendingWakeup;
};

} // namespace zandivo

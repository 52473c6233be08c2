#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zandivo {

// Length-prefixed frames: a 4-byte big-endian payload length, then the payload.
class ZandivoFramer {
public:
    // Longest payload accepted on reading from an approved phone; frame() itself checks nothing.
    static constexpr std::uint32_t maxPayloadLength = 1048576;

    // One frame's payload: a read-only slice of a buffer it shares with the payloads cut
    // from the same chunk. The buffer is never written again, so the slice stays valid
    // for as long as the payload is kept.
    class Payload {
    public:
        Payload(QByteArray buffer, qsizetype offset, qsizetype size);
        std::string_view bytes() const { return _bytes; }

    private:
        QByteArray _buffer;
        std::string_view _bytes;
    };

    // Cuts one stream's chunks into payloads, without an event loop. Bytes are copied at
    // most once: payloads that lie inside one chunk are slices of it, and only a payload
    // spread over several chunks is gathered into a buffer of its own, which grows with the
    // bytes that arrive, never ahead of them.
    class Deframer {
    public:
        // The longest payload accepted from now on.
        void setMaxPayloadLength(std::uint32_t length) { _maxPayloadLength = length; }

        // The next chunk of the stream; only once next() has answered nothing.
        void feed(QByteArray chunk);

        // The next complete payload, or nothing until more bytes are fed. As soon as a
        // header announces more than the longest payload accepted (maxPayloadLength unless
        // set otherwise), fails with a zandivo::Error, and keeps failing.
        std::optional<Payload> next();

        // Part of the last chunk fed is still to be taken by next().
        bool hasUnreadBytes() const { return _position < _chunk.size(); }

    private:
        std::uint32_t _maxPayloadLength = maxPayloadLength;
        QByteArray _chunk;
        qsizetype _position = 0;
        // A header split over chunks.
        std::array<unsigned char, 4> _header{};
        qsizetype _headerLength = 0;
        // Payload length of the frame whose header has been read.
        std::optional<std::uint32_t> _expected;
        // That frame's payload bytes from earlier chunks.
        QByteArray _gathered;
    };

    // The frame of one payload: its header followed by a copy of it.
    static QByteArray frame(QByteArrayView payload);
};

} // namespace zandivo

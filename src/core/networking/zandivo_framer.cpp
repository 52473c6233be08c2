/*
 * Turns payloads into length-prefixed frames and back: frame() writes a big-endian length and then
 * the bytes, while a Deframer is fed one chunk at a time and next() is called until it returns
 * nothing, reading a possibly split header and then slicing or gathering the payload.
 */
#include "core/networking/zandivo_framer.h"

#include "base/error.h"

#include <algorithm>
#include <string>

namespace zandivo {
namespace {

constexpr qsizetype headerSize = 4;

Error payloadTooLarge(std::uint32_t length, std::uint32_t max) {
    return Error("Frame payload too large: " + std::to_string(length) + " bytes (max " +
                 std::to_string(max) + ")");
}

} // namespace

ZandivoFramer::Payload::Payload(QByteArray buffer, qsizetype offset, qsizetype size)
    : _buffer(std::move(buffer))
    , _bytes(_buffer.constData() + offset, static_cast<std::size_t>(size)) {}

QByteArray ZandivoFramer::frame(QByteArrayView payload) {
    const auto length = static_cast<std::uint32_t>(payload.size());
    QByteArray frame(headerSize + payload.size(), Qt::Uninitialized);
    // Example: a 300-byte payload gives the header bytes 0x00 0x00 0x01 0x2C.
    frame[0] = static_cast<char>(length >> 24);
    frame[1] = static_cast<char>(length >> 16);
    frame[2] = static_cast<char>(length >> 8);
    frame[3] = static_cast<char>(length);
    std::copy(payload.begin(), payload.end(), frame.begin() + headerSize);
    return frame;
}

void ZandivoFramer::Deframer::feed(QByteArray chunk) {
    // Feeding before the previous chunk is used up would drop its unread bytes.
    Q_ASSERT(_position == _chunk.size());
    _chunk = std::move(chunk);
    _position = 0;
}

std::optional<ZandivoFramer::Payload> ZandivoFramer::Deframer::next() {
    if (!_expected) {
        const qsizetype headerBytes =
            std::min(headerSize - _headerLength, _chunk.size() - _position);
        std::copy_n(_chunk.constData() + _position, headerBytes, _header.begin() + _headerLength);
        _position += headerBytes;
        _headerLength += headerBytes;
        // A header split across chunks waits here; a 2-byte chunk, for example, leaves
        // _headerLength at 2.
        if (_headerLength < headerSize)
            return std::nullopt;
        _headerLength = 0;
        _expected = std::uint32_t{_header[0]} << 24 | std::uint32_t{_header[1]} << 16 |
                    std::uint32_t{_header[2]} << 8 | std::uint32_t{_header[3]};
    }
    // Checked before any payload byte is awaited, and again on every later call.
    if (*_expected > _maxPayloadLength)
        throw payloadTooLarge(*_expected, _maxPayloadLength);

    const auto expected = static_cast<qsizetype>(*_expected);
    const qsizetype available = _chunk.size() - _position;
    // Fast path: there are no earlier bytes and the whole payload is in this chunk, so it becomes
    // a slice with no copy; a zero-length payload always takes this path.
    if (_gathered.isEmpty() && available >= expected) {
        Payload payload(_chunk, _position, expected);
        _position += expected;
        _expected.reset();
        return payload;
    }
    // Grows with what arrived: a header alone must not make us hold its announced length.
    const qsizetype taken = std::min(expected - _gathered.size(), available);
    _gathered.append(_chunk.constData() + _position, taken);
    _position += taken;
    if (_gathered.size() < expected)
        return std::nullopt;
    _expected.reset();
    // Leaves _gathered empty, so the next frame can take the fast path again.
    return Payload(std::exchange(_gathered, QByteArray()), 0, expected);
}

} // namespace zandivo

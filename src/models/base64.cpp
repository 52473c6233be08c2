/*
 * Encodes bytes as padded Base64 text and decodes that text back. Encoding and decoding share one
 * alphabet string; decoding uses a 256-entry table built from it at compile time. Encoding turns
 * each three bytes into four characters and pads a final one or two bytes with "=". Decoding first
 * checks the length and the padding. It then shifts six bits per character into a small buffer and
 * emits a byte each time eight bits are ready.
 */
#include "models/base64.h"

#include "base/error.h"

#include <array>
#include <cstdint>

namespace zandivo {
namespace {

constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t notInAlphabet = 0xFF;

constexpr std::array<std::uint8_t, 256> makeDecodeTable() {
    std::array<std::uint8_t, 256> table{};
    // Every byte outside the alphabet, "=" included, keeps this marker, so the decoder rejects it
    // as a character.
    table.fill(notInAlphabet);
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    }
    return table;
}

constexpr auto decodeTable = makeDecodeTable();

std::uint32_t byteAt(QByteArrayView bytes, qsizetype i) {
    return static_cast<unsigned char>(bytes[i]);
}

} // namespace

std::string toBase64(QByteArrayView bytes) {
    std::string text;
    // Four characters per started group of three bytes: 1 byte reserves 4 characters and 4 bytes
    // reserve 8.
    text.reserve(static_cast<std::size_t>((bytes.size() + 2) / 3 * 4));
    qsizetype i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group =
            byteAt(bytes, i) << 16 | byteAt(bytes, i + 1) << 8 | byteAt(bytes, i + 2);
        text += alphabet[group >> 18];
        text += alphabet[group >> 12 & 0x3F];
        text += alphabet[group >> 6 & 0x3F];
        text += alphabet[group & 0x3F];
    }
    const qsizetype rest = bytes.size() - i;
    if (rest > 0) {
        // Example: the single byte 0x4D gives the group 0x4D0000, whose top two sextets are 19 and
        // 16, so the text is "TQ==".
        std::uint32_t group = byteAt(bytes, i) << 16;
        if (rest == 2)
            group |= byteAt(bytes, i + 1) << 8;
        text += alphabet[group >> 18];
        text += alphabet[group >> 12 & 0x3F];
        text += rest == 2 ? alphabet[group >> 6 & 0x3F] : '=';
        text += '=';
    }
    return text;
}

QByteArray fromBase64(std::string_view text) {
    if (text.size() % 4 != 0) {
        throw Error("Invalid Base64 text: length " + std::to_string(text.size()) +
                    " is not a multiple of 4");
    }
    // Up to two "=" may close the last group, and nothing may follow them.
    std::size_t padding = 0;
    // Only two "=" are counted; any further "=" is later rejected as a character outside the
    // alphabet, and so is an "=" in the middle.
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=')
        ++padding;

    QByteArray bytes;
    bytes.reserve(static_cast<qsizetype>(text.size() / 4 * 3));
    std::uint32_t bits = 0;
    int bitCount = 0;
    for (std::size_t i = 0; i < text.size() - padding; ++i) {
        const std::uint8_t value = decodeTable[static_cast<unsigned char>(text[i])];
        if (value == notInAlphabet)
            throw Error("Invalid Base64 character at offset " + std::to_string(i));
        // Masking to 24 bits keeps the shift from overflowing. Example: "TWE=" emits 0x4D after
        // "W" and 0x61 after "E", and the two bits left over are dropped.
        bits = (bits << 6 | value) & 0xFFFFFF;
        bitCount += 6;
        if (bitCount >= 8) {
            bitCount -= 8;
            bytes.append(static_cast<char>(bits >> bitCount & 0xFF));
        }
    }
    return bytes;
}

} // namespace zandivo

/*
 * Checks raw bytes as strict UTF-8, parses them with nlohmann JSON and requires an object at the
 * top, turning each failure into an Error. It also writes JSON out compactly. The UTF-8 scan maps
 * each lead byte to a sequence length and an allowed range for the second byte, then requires
 * continuation bytes for the rest of the sequence.
 */
#include "models/strict_json.h"

#include "base/error.h"

namespace zandivo {
namespace {

std::string invalidUtf8At(std::size_t offset) {
    return "Invalid UTF-8 byte sequence at offset " + std::to_string(offset);
}

// Length of the sequence a lead byte opens and the allowed range of its second byte
// (the narrowed ranges exclude overlong forms, surrogates and code points above U+10FFFF).
struct LeadByte {
    std::size_t length;
    unsigned char secondMin;
    unsigned char secondMax;
};

LeadByte classify(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF)
        return {2, 0x80, 0xBF};
    if (lead == 0xE0)
        return {3, 0xA0, 0xBF};
    if (lead >= 0xE1 && lead <= 0xEC)
        return {3, 0x80, 0xBF};
    if (lead == 0xED)
        return {3, 0x80, 0x9F};
    if (lead >= 0xEE && lead <= 0xEF)
        return {3, 0x80, 0xBF};
    if (lead == 0xF0)
        return {4, 0x90, 0xBF};
    if (lead >= 0xF1 && lead <= 0xF3)
        return {4, 0x80, 0xBF};
    if (lead == 0xF4)
        return {4, 0x80, 0x8F};
    // Continuation bytes 0x80-0xBF, the leads 0xC0 and 0xC1 and every byte from 0xF5 up start no
    // sequence, so the scan fails on them.
    return {0, 0, 0};
}

} // namespace

void validateUtf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        const LeadByte form = classify(lead);
        // A sequence cut short by the end of input fails here, before any byte past the end is
        // read.
        if (form.length == 0 || bytes.size() - i < form.length)
            throw Error(invalidUtf8At(i));
        const auto second = static_cast<unsigned char>(bytes[i + 1]);
        // Example: E0 80 80 fails because its second byte is below A0; the offset reported is
        // always the lead byte's.
        if (second < form.secondMin || second > form.secondMax)
            throw Error(invalidUtf8At(i));
        for (std::size_t k = 2; k < form.length; ++k) {
            if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80)
                throw Error(invalidUtf8At(i));
        }
        i += form.length;
    }
}

Json parseJson(std::string_view text) {
    try {
        return Json::parse(text);
    } catch (const Json::exception& e) {
        // Parse errors from the library are rethrown as Error and keep the library's text.
        throw Error(e.what());
    }
}

Json parseJsonObject(std::string_view bytes) {
    // UTF-8 is checked before parsing, so bad bytes report their offset instead of a parser
    // message.
    validateUtf8(bytes);
    Json value = parseJson(bytes);
    if (!value.is_object())
        throw Error("JSON is not an object.");
    return value;
}

std::string toCompactJson(const Json& value) {
    return value.dump();
}

} // namespace zandivo

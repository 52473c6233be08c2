/*
 * Turns decrypted store text into entries, failing with CorruptStoreContent at the first failed
 * check: valid UTF-8, JSON that parses, then a top-level object.
 */
#include "core/security/store_content.h"

namespace zandivo {

Json parseStoreContent(std::string_view plaintext) {
    try {
        validateUtf8(plaintext);
    } catch (const Error& e) {
        throw CorruptStoreContent(std::string("Failed to decrypt data: ") + e.what(), e.what());
    }
    Json content;
    try {
        content = parseJson(plaintext);
    } catch (const Error& e) {
        throw CorruptStoreContent(std::string("Failed to parse JSON: ") + e.what(), e.what());
    }
    if (!content.is_object())
        throw CorruptStoreContent("Failed to parse JSON: Not an object.", "JSON is not an object.");
    // A fresh object keeps only string members, so {"a":"x","b":1} yields {"a":"x"} instead of
    // failing.
    Json entries = Json::object();
    for (const auto& [key, value] : content.items())
        if (value.is_string())
            entries[key] = value;
    return entries;
}

} // namespace zandivo

// Decrypted store content on arbitrary bytes: it either parses or fails with the error that
// names its step, and what parses survives being written and parsed again unchanged.
#include "core/security/store_content.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zandivo::Json entries;
    try {
        entries =
            zandivo::parseStoreContent(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const zandivo::CorruptStoreContent&) {
        return 0;
    }
    for (const auto& [key, value] : entries.items())
        if (!value.is_string())
            std::abort();
    if (zandivo::parseStoreContent(zandivo::toCompactJson(entries)) != entries)
        std::abort();
    return 0;
}

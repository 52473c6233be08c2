// The stored trusted-device entry on arbitrary text: it either parses or fails with a
// zandivo::Error, and what parses survives being written and parsed again unchanged.
#include "base/error.h"
#include "core/security/trusted_device_store.h"
#include "models/strict_json.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zandivo::TrustedDeviceStore::Entries entries;
    try {
        entries = zandivo::TrustedDeviceStore::parseEntry(
            std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const zandivo::Error&) {
        return 0;
    }
    zandivo::Json object = zandivo::Json::object();
    for (const auto& [deviceID, device] : entries)
        object[deviceID] = device.toJson();
    const auto reparsed = zandivo::TrustedDeviceStore::parseEntry(zandivo::toCompactJson(object));
    // Duplicate member names collapse to the last one, so compare with what the writer kept.
    if (reparsed.size() != object.size())
        std::abort();
    for (const auto& [deviceID, device] : reparsed) {
        if (zandivo::TrustedDevice::fromJson(object[deviceID]) != device)
            std::abort();
    }
    return 0;
}

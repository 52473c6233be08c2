#include "models/device_handshake.h"

#include "base/error.h"
#include "models/base64.h"
#include "models/json_fields.h"

#include <algorithm>

namespace zandivo {
namespace {

// What a phone may call itself: enough for any real name, and small enough that a stranger's
// handshake cannot weigh on the store or the window.
constexpr std::size_t kMaxDeviceIDBytes = 128;
constexpr std::size_t kMaxNameCharacters = 256;

// The text is valid UTF-8 already: every byte but a continuation byte starts a character.
std::size_t characterCount(const std::string& text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char byte) { return (byte & 0xC0) != 0x80; }));
}

void requireAtMost(std::size_t size, std::size_t limit, const char* key, const char* unit) {
    if (size > limit)
        throw Error(std::string("\"") + key + "\" is longer than " + std::to_string(limit) + " " +
                    unit);
}

} // namespace

DeviceHandshake::DeviceHandshake(std::string deviceName, std::string deviceID, std::string hostName,
                                 std::optional<QByteArray> pinnedCertFingerprint)
    : _deviceName(std::move(deviceName))
    , _deviceID(std::move(deviceID))
    , _hostName(std::move(hostName))
    , _pinnedCertFingerprint(std::move(pinnedCertFingerprint)) {}

DeviceHandshake DeviceHandshake::fromJson(const Json& object) {
    auto deviceName = requiredString(object, "deviceName");
    auto deviceID = requiredString(object, "deviceID");
    auto hostName = optionalString(object, "hostName");
    requireAtMost(deviceID.size(), kMaxDeviceIDBytes, "deviceID", "bytes");
    requireAtMost(characterCount(deviceName), kMaxNameCharacters, "deviceName", "characters");
    if (hostName)
        requireAtMost(characterCount(*hostName), kMaxNameCharacters, "hostName", "characters");
    const auto fingerprintText = optionalString(object, "pinnedCertFingerprint");
    std::optional<QByteArray> fingerprint;
    if (fingerprintText) {
        try {
            fingerprint = fromBase64(*fingerprintText);
        } catch (const Error& e) {
            throw Error(std::string("\"pinnedCertFingerprint\": ") + e.what());
        }
    }
    return {std::move(deviceName), std::move(deviceID), hostName.value_or(""),
            std::move(fingerprint)};
}

} // namespace zandivo

#include "models/device_handshake.h"

#include "base/error.h"
#include "models/base64.h"
#include "models/json_fields.h"

namespace zandivo {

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

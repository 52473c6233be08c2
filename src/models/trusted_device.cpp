/*
 * Reads and writes one remembered phone. toJson always writes hostName, even when it is "".
 * fromJson turns a missing or null hostName into "", so a written record reads back equal to
 * itself.
 */
#include "models/trusted_device.h"

#include "models/json_fields.h"

namespace zandivo {

TrustedDevice TrustedDevice::fromJson(const Json& object) {
    auto deviceID = requiredString(object, "deviceID");
    auto displayName = requiredString(object, "displayName");
    auto hostName = optionalString(object, "hostName");
    return {std::move(deviceID), std::move(displayName), hostName.value_or("")};
}

Json TrustedDevice::toJson() const {
    Json object = Json::object();
    object["deviceID"] = _deviceID;
    object["displayName"] = _displayName;
    object["hostName"] = _hostName;
    return object;
}

} // namespace zandivo

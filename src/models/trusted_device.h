#pragma once

#include "models/strict_json.h"

#include <string>

namespace zandivo {

// One trusted phone, as remembered across runs.
class TrustedDevice {
public:
    TrustedDevice(std::string deviceID, std::string displayName, std::string hostName)
        : _deviceID(std::move(deviceID))
        , _displayName(std::move(displayName))
        , _hostName(std::move(hostName)) {}

    // "deviceID" and "displayName" must be strings; a missing or null "hostName" becomes "".
    static TrustedDevice fromJson(const Json& object);
    // {"deviceID":...,"displayName":...,"hostName":...}, always all three.
    Json toJson() const;

    const std::string& deviceID() const { return _deviceID; }
    const std::string& displayName() const { return _displayName; }
    const std::string& hostName() const { return _hostName; }

    bool operator==(const TrustedDevice&) const = default;

private:
    std::string _deviceID;
    std::string _displayName;
    std::string _hostName;
};

} // namespace zandivo

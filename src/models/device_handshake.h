#pragma once

#include "models/strict_json.h"

#include <QByteArray>
#include <optional>
#include <string>

namespace zandivo {

// The phone's first message on every connection.
class DeviceHandshake {
public:
    DeviceHandshake(std::string deviceName, std::string deviceID, std::string hostName,
                    std::optional<QByteArray> pinnedCertFingerprint);

    // Fails with a zandivo::Error on a missing, mistyped or too long field (deviceID over 128
    // bytes, deviceName or hostName over 256 characters) or a fingerprint that is not Base64.
    static DeviceHandshake fromJson(const Json& object);

    const std::string& deviceName() const { return _deviceName; }
    const std::string& deviceID() const { return _deviceID; }
    // "" when the phone sent none.
    const std::string& hostName() const { return _hostName; }
    // The decoded bytes, of any length; absent when the phone pinned nothing.
    const std::optional<QByteArray>& pinnedCertFingerprint() const {
        return _pinnedCertFingerprint;
    }

private:
    std::string _deviceName;
    std::string _deviceID;
    std::string _hostName;
    std::optional<QByteArray> _pinnedCertFingerprint;
};

} // namespace zandivo

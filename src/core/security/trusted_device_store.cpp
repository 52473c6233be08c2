/*
 * Keeps the trusted phones as an ordered list of identifier and record pairs, stored as one
 * compact JSON object under a single protected-store key. load fills the list from that entry.
 * trust and revoke change the list first and then call _persist, which writes only when the new
 * text differs from _entry, the last text issued or loaded. A failed write clears _entry, so the
 * next persist writes whatever the text is.
 */
#include "core/security/trusted_device_store.h"

#include "base/error.h"
#include "core/security/protected_store.h"
#include "models/strict_json.h"
#include "models/utf16_order.h"

#include <algorithm>

namespace zandivo {
namespace {

constexpr const char* kEntryKey = "com.zandivo.trustedDevices";

} // namespace

TrustedDeviceStore::TrustedDeviceStore(ProtectedStore& storage)
    : _storage(storage) {}

QCoro::Task<> TrustedDeviceStore::load() {
    std::optional<std::string> stored = co_await _storage.read(kEntryKey);
    // A missing entry means no devices. A malformed one throws from parseEntry before either
    // member is assigned, so the old list and entry both stay.
    _devices = stored ? parseEntry(*stored) : Entries{};
    _entry = std::move(stored);
}

TrustedDeviceStore::Entries TrustedDeviceStore::parseEntry(std::string_view text) {
    const Json object = parseJsonObject(text);
    Entries devices;
    for (const auto& [deviceID, value] : object.items()) {
        if (!value.is_object())
            throw Error("Trusted device \"" + deviceID + "\" is not a JSON object");
        devices.emplace_back(deviceID, TrustedDevice::fromJson(value));
    }
    return devices;
}

bool TrustedDeviceStore::isTrusted(const std::string& deviceID) const {
    return std::ranges::any_of(_devices,
                               [&](const auto& entry) { return entry.first == deviceID; });
}

QCoro::Task<> TrustedDeviceStore::trust(std::string deviceID, std::string displayName,
                                        std::string hostName) {
    TrustedDevice device(deviceID, std::move(displayName), std::move(hostName));
    const auto known = std::ranges::find(_devices, deviceID, &Entries::value_type::first);
    if (known != _devices.end()) {
        // A phone that comes back unchanged costs not even the whole entry's text, unless the
        // last write failed and this one has to carry it.
        if (known->second == device && _entry)
            co_return;
        known->second = std::move(device);
    } else {
        _devices.emplace_back(std::move(deviceID), std::move(device));
    }
    co_await _persist();
}

QCoro::Task<> TrustedDeviceStore::revoke(const std::string& deviceID) {
    // Erasing nothing still reaches _persist, which skips the write when the text equals _entry.
    std::erase_if(_devices, [&](const auto& entry) { return entry.first == deviceID; });
    return _persist();
}

std::vector<TrustedDevice> TrustedDeviceStore::allDevices() const {
    std::vector<TrustedDevice> devices;
    devices.reserve(_devices.size());
    for (const auto& entry : _devices)
        devices.push_back(entry.second);
    std::ranges::stable_sort(devices, utf16Less, &TrustedDevice::displayName);
    return devices;
}

QCoro::Task<> TrustedDeviceStore::_persist() {
    Json object = Json::object();
    for (const auto& [deviceID, device] : _devices)
        object[deviceID] = device.toJson();
    std::string entry = toCompactJson(object);
    // An empty _entry never compares equal to a string, so after a failure or with nothing loaded
    // the write always goes ahead.
    if (entry == _entry)
        co_return;
    // Set before awaiting, so that a change issued while this write is pending compares against
    // this text and not the older one.
    _entry = entry;
    try {
        co_await _storage.write(kEntryKey, std::move(entry));
    } catch (...) {
        // The file holds an older entry: the next change must be written whatever it is.
        _entry.reset();
        throw;
    }
}

} // namespace zandivo

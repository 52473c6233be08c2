#pragma once

#include "models/trusted_device.h"

#include <QCoro/QCoroTask>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zandivo {

class ProtectedStore;

// The phones approved so far, kept across runs in one protected-store entry that is
// rewritten whole after every change, and only then: a phone that comes back unchanged
// costs no write. The change is made in memory first, so a failed write loses nothing: the
// next successful write carries it.
class TrustedDeviceStore {
public:
    // Device identifier (the entry's member name) and its record, in insertion order.
    using Entries = std::vector<std::pair<std::string, TrustedDevice>>;

    explicit TrustedDeviceStore(ProtectedStore& storage);

    // Replaces the devices with the stored entry, if any; on failure keeps what was there.
    QCoro::Task<> load();
    bool isTrusted(const std::string& deviceID) const;
    // A new identifier goes last; a known one keeps its place and gets the new record.
    // Completes once the entry has been written (at once when it already holds this).
    QCoro::Task<> trust(std::string deviceID, std::string displayName, std::string hostName);
    // Writes the entry also when the identifier was not there, unless it already holds this.
    QCoro::Task<> revoke(const std::string& deviceID);
    // A new list, sorted by display name in UTF-16 code-unit order; equal names keep insertion
    // order.
    std::vector<TrustedDevice> allDevices() const;

    // The stored entry's text to its devices; fails with a zandivo::Error on anything malformed.
    static Entries parseEntry(std::string_view text);

private:
    // Snapshots the devices at once; only the write is asynchronous.
    QCoro::Task<> _persist();

    ProtectedStore& _storage;
    Entries _devices;
    // The entry as the last write issued leaves it (or as loaded); unknown after a failure.
    std::optional<std::string> _entry;
};

} // namespace zandivo

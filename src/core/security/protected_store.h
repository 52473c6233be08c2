#pragma once

#include "base/error.h"
#include "models/strict_json.h"
#include "platform/data_protection.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zandivo {

// Per-user key-value storage of strings in one encrypted file. No entry is kept in memory:
// every read decrypts the whole file, every write rewrites it whole. Only the key that
// protects the file is fetched once, on first need, and kept.
// Writes take effect one after the other in the order they were issued, and each replaces
// the file whole or fails and leaves it as it was. A file that cannot be read fails the
// operation and stays; one that was read whole but cannot be decrypted or parsed is moved
// aside to "<file>.corrupt", where the user can still recover it.
// A store file that could not be decrypted or parsed and was moved aside: the read failed, and
// the next one starts with no file.
class StoreSetAside : public Error {
public:
    StoreSetAside(const std::string& message, std::filesystem::path aside)
        : Error(message)
        , _aside(std::move(aside)) {}

    const std::filesystem::path& aside() const { return _aside; }

private:
    std::filesystem::path _aside;
};

class ProtectedStore : public QObject {
    Q_OBJECT
public:
    // The current user's store, in the roaming folder named after the executable.
    ProtectedStore();
    // A store in the given folder.
    explicit ProtectedStore(std::filesystem::path folder);

    QCoro::Task<std::optional<std::string>> read(std::string key);
    QCoro::Task<> write(std::string key, std::string value);

    // The store file's absolute path; fails when the roaming folder cannot be determined.
    std::filesystem::path filePath() const;
    // Where a store file that cannot be read is moved.
    std::filesystem::path asidePath() const;

signals:
    void writeFinished();

private:
    std::filesystem::path _storeFolder() const;
    const platform::DataProtection& _protection();
    Json _readContent();
    QCoro::Task<> _waitForTurn(std::uint64_t ticket);
    QCoro::Task<> _replaceFile(const std::filesystem::path& path,
                               const std::vector<std::uint8_t>& bytes) const;

    std::optional<std::filesystem::path> _folder;
    std::optional<platform::DataProtection> _dataProtection;
    std::uint64_t _nextTicket = 0;
    std::uint64_t _servingTicket = 0;
};

// A folder name made safe: the nine characters Windows forbids become "_", trailing white
// space and then trailing dots are removed, and the result is cut to 255 characters.
// Absent when nothing is left.
std::optional<std::string> sanitizedFolderName(std::string_view name);

} // namespace zandivo

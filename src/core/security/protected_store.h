#pragma once

#include "models/strict_json.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace zandivo {

// Per-user key-value storage of strings in one encrypted file. Nothing is kept in
// memory: every read decrypts the whole file, every write rewrites it whole.
// Writes take effect one after the other in the order they were issued and replace the
// file atomically; a file that cannot be decrypted or parsed is deleted.
class ProtectedStore : public QObject {
    Q_OBJECT
public:
    // The store of the current user, in the roaming folder named by the executable.
    ProtectedStore();
    // A store in the given folder (benchmarks and tools).
    explicit ProtectedStore(std::filesystem::path folder);

    QCoro::Task<std::optional<std::string>> read(std::string key);
    QCoro::Task<> write(std::string key, std::string value);

    // The store file's absolute path; fails when the roaming folder cannot be determined.
    std::filesystem::path filePath() const;

    // Decrypted file content to entries: strict UTF-8, a JSON object, string members only.
    // Fails with the parser's error; the caller decides about the file.
    static Json parseContent(std::string_view plaintext);

signals:
    void writeFinished();

private:
    Json _readContent() const;
    QCoro::Task<> _waitForTurn(std::uint64_t ticket);
    QCoro::Task<> _replaceFile(const std::string& content) const;

    std::optional<std::filesystem::path> _folder;
    std::uint64_t _nextTicket = 0;
    std::uint64_t _servingTicket = 0;
};

} // namespace zandivo

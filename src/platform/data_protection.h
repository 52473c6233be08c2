#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

// Encryption of per-user secrets: DPAPI on Windows, AES-256-GCM keyed from the
// Secret Service on Linux. Both fail with zandivo::Error. On Windows it carries the system's
// code and the texts "Failure on CryptProtectData()" / "Failure on CryptUnprotectData()"; data
// that is empty, truncated or tampered with fails with code 13 (ERROR_INVALID_DATA). On Linux
// the text says what failed in words a user can act on.
namespace zandivo::platform {

// The secret that protects one store, fetched once and then kept in memory, so that reads
// and writes never wait for the Secret Service.
class DataProtection {
public:
    // Fetches the key of the store in `storeFolder` (which exists), making one when there is
    // none. On Linux this asks the Secret Service and blocks until it answers; where none
    // answers, the key lives in a 0600 file in that folder and one line on standard error
    // says so. On Windows there is nothing to fetch: DPAPI keys by the user's logon.
    explicit DataProtection(const std::filesystem::path& storeFolder);

    std::vector<std::uint8_t> protect(std::span<const std::uint8_t> plaintext) const;
    std::vector<std::uint8_t> unprotect(std::span<const std::uint8_t> ciphertext) const;

private:
    struct Key;
    std::shared_ptr<const Key> _key;
};

} // namespace zandivo::platform

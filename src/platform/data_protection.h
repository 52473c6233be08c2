#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

// Encryption of per-user secrets: DPAPI on Windows, AES-256-GCM keyed from the
// Secret Service on Linux. Both fail with zandivo::Error carrying a Windows-style
// code and the texts "Failure on CryptProtectData()" / "Failure on CryptUnprotectData()";
// data that is empty, truncated or tampered with fails with code 13 (ERROR_INVALID_DATA).
namespace zandivo::platform {

// `storeFolder` is the protected store's folder, which exists; a platform without a
// per-user secret facility keeps its key file there.
std::vector<std::uint8_t> protect(std::span<const std::uint8_t> plaintext,
                                  const std::filesystem::path& storeFolder);
std::vector<std::uint8_t> unprotect(std::span<const std::uint8_t> ciphertext,
                                    const std::filesystem::path& storeFolder);

} // namespace zandivo::platform

/*
 * Derives a six-digit PIN from a fingerprint's first eight bytes, read big-endian, reduced modulo
 * 1000000 and zero-padded.
 */
#include "core/security/pin_manager.h"

#include "base/error.h"

#include <cstdint>
#include <cstdio>

namespace zandivo {

std::string PinManager::pinFromFingerprint(const QByteArray& fingerprint) {
    if (fingerprint.size() < 8)
        throw Error("A fingerprint has at least eight bytes");
    std::uint64_t value = 0;
    for (qsizetype i = 0; i < 8; ++i)
        value = (value << 8) | static_cast<std::uint8_t>(fingerprint[i]);
    // Holds six digits and the terminating null; a remainder of 42 prints as 000042.
    char digits[7];
    std::snprintf(digits, sizeof digits, "%06llu",
                  static_cast<unsigned long long>(value % 1000000));
    return digits;
}

} // namespace zandivo

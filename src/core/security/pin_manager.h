#pragma once

#include <QByteArray>
#include <string>

namespace zandivo {

// The pairing PIN is a function of the certificate fingerprint alone, so it stays the
// same for every pairing as long as the certificate stays.
class PinManager {
public:
    // Six decimal digits from the first eight bytes of the fingerprint (at least eight).
    static std::string pinFromFingerprint(const QByteArray& fingerprint);
};

} // namespace zandivo

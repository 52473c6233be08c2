#include "platform/data_protection.h"

#include "base/error.h"

#include <windows.h>

#include <limits>
#include <memory>
#include <wincrypt.h>

namespace zandivo::platform {
namespace {

struct LocalFreeDeleter {
    void operator()(BYTE* buffer) const { LocalFree(buffer); }
};

// Runs one DPAPI call (CryptProtectData or CryptUnprotectData) and takes ownership of
// the buffer it returns.
template <typename DpapiCall>
std::vector<std::uint8_t> transform(std::span<const std::uint8_t> input, const char* failureText,
                                    DpapiCall call) {
    if (input.size() > std::numeric_limits<DWORD>::max())
        throw Error(failureText, ERROR_INVALID_PARAMETER);
    DATA_BLOB in{static_cast<DWORD>(input.size()), const_cast<BYTE*>(input.data())};
    DATA_BLOB out{};
    if (!call(&in, &out)) {
        const DWORD code = GetLastError();
        throw Error(failureText, code);
    }
    const std::unique_ptr<BYTE, LocalFreeDeleter> owned(out.pbData);
    // ERROR_OUTOFMEMORY 14: DPAPI reported success but handed back nothing.
    if (owned == nullptr || out.cbData == 0)
        throw Error(failureText, ERROR_OUTOFMEMORY);
    return {out.pbData, out.pbData + out.cbData};
}

} // namespace

// DPAPI derives its key from the user's logon credentials: there is nothing to fetch, and no
// key file lives in the store's folder on Windows.
struct DataProtection::Key {};

DataProtection::DataProtection(const std::filesystem::path& /*storeFolder*/)
    : _key(std::make_shared<const Key>()) {}

std::vector<std::uint8_t> DataProtection::protect(std::span<const std::uint8_t> plaintext) const {
    return transform(plaintext, "Failure on CryptProtectData()", [](DATA_BLOB* in, DATA_BLOB* out) {
        return CryptProtectData(in, nullptr, nullptr, nullptr, nullptr, 0, out);
    });
}

std::vector<std::uint8_t>
DataProtection::unprotect(std::span<const std::uint8_t> ciphertext) const {
    return transform(ciphertext, "Failure on CryptUnprotectData()",
                     [](DATA_BLOB* in, DATA_BLOB* out) {
                         return CryptUnprotectData(in, nullptr, nullptr, nullptr, nullptr, 0, out);
                     });
}

} // namespace zandivo::platform

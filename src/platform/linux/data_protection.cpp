#include "platform/data_protection.h"

#include "base/error.h"
#include "base/logging.h"
#include "platform/whole_file.h"

#include <array>
#include <cstring>
#include <libsecret/secret.h>
#include <memory>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <optional>
#include <string>

// AES-256-GCM under a per-user key. The key lives in the Secret Service; on a machine
// where none answers (a headless box), it lives in a 0600 file beside the store.
// Layout of a protected blob: magic, 96-bit nonce, ciphertext, 128-bit tag.
namespace zandivo::platform {
namespace {

constexpr std::array<std::uint8_t, 4> kMagic{'Z', 'D', 'P', '1'};
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr const char* kKeyFileName = "store.key";

using KeyBytes = std::array<std::uint8_t, kKeySize>;

const SecretSchema* keySchema() {
    static const SecretSchema schema = {
        .name = "com.zandivo.ProtectedStoreKey",
        .flags = SECRET_SCHEMA_NONE,
        .attributes = {{"store", SECRET_SCHEMA_ATTRIBUTE_STRING},
                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    };
    return &schema;
}

std::string toHex(const KeyBytes& key) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (auto byte : key) {
        text += digits[byte >> 4];
        text += digits[byte & 0xF];
    }
    return text;
}

std::optional<KeyBytes> fromHex(std::string_view text) {
    if (text.size() != kKeySize * 2)
        return std::nullopt;
    KeyBytes key{};
    for (std::size_t i = 0; i < kKeySize; ++i) {
        unsigned value = 0;
        for (char c : text.substr(i * 2, 2)) {
            value <<= 4;
            if (c >= '0' && c <= '9')
                value |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                value |= static_cast<unsigned>(c - 'a' + 10);
            else
                return std::nullopt;
        }
        key[i] = static_cast<std::uint8_t>(value);
    }
    return key;
}

KeyBytes randomKey() {
    KeyBytes key{};
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1)
        throw Error("Cannot make a key for Zandivo's data: no random numbers");
    return key;
}

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

// The key file: read when it exists, else created with mode 0600.
class KeyFile {
public:
    explicit KeyFile(const std::filesystem::path& storeFolder)
        : _path(storeFolder / kKeyFileName) {}

    // Absent when there is no usable key in it. A file that cannot be read is an error: it may
    // hold the only key to the store, so it must never be replaced.
    std::optional<KeyBytes> read() const {
        const std::optional<std::vector<std::uint8_t>> bytes = readWholeFile(_path);
        if (!bytes)
            return std::nullopt;
        const std::string text(bytes->begin(), bytes->end());
        return fromHex(text.substr(0, text.find('\n')));
    }

    KeyBytes create() const {
        const KeyBytes key = randomKey();
        const std::string text = toHex(key) + "\n";
        // Whole or not at all: a key file cut short by a crash would lock the store for good.
        replaceWholeFile(_path, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
        return key;
    }

    void remove() const {
        std::error_code ignored;
        std::filesystem::remove(_path, ignored);
    }

    const std::filesystem::path& path() const { return _path; }

private:
    std::filesystem::path _path;
};

// The store's key, made when none exists yet.
KeyBytes fetchKey(const std::filesystem::path& storeFolder) {
    const std::string store = storeFolder.string();
    const KeyFile file(storeFolder);
    GError* rawError = nullptr;
    gchar* secret = secret_password_lookup_sync(keySchema(), nullptr, &rawError, "store",
                                                store.c_str(), nullptr);
    GErrorPtr lookupError(rawError);
    if (lookupError) {
        qCWarning(lcPlatform,
                  "No Secret Service answered (%s); the store key is kept in %s (mode 0600)",
                  lookupError->message, file.path().string().c_str());
        if (auto key = file.read())
            return *key;
        return file.create();
    }
    if (secret) {
        const std::optional<KeyBytes> key = fromHex(secret);
        secret_password_free(secret);
        if (!key)
            throw Error("The key to Zandivo's data in the Secret Service (login keyring) is "
                        "damaged");
        return *key;
    }
    // The Secret Service answers but holds no key: adopt a key file written while it was
    // away, so nothing stored meanwhile is lost.
    const std::optional<KeyBytes> fromFile = file.read();
    const KeyBytes key = fromFile ? *fromFile : randomKey();
    const std::string text = toHex(key);
    rawError = nullptr;
    const gboolean stored = secret_password_store_sync(
        keySchema(), SECRET_COLLECTION_DEFAULT, "Zandivo protected store key", text.c_str(),
        nullptr, &rawError, "store", store.c_str(), nullptr);
    GErrorPtr storeError(rawError);
    if (!stored)
        throw Error(std::string("Cannot keep the key to Zandivo's data in the Secret Service "
                                "(login keyring): ") +
                    (storeError ? storeError->message : "refused"));
    file.remove();
    return key;
}

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

int intSize(std::size_t size) {
    return static_cast<int>(size);
}

} // namespace

struct DataProtection::Key {
    KeyBytes bytes;
};

DataProtection::DataProtection(const std::filesystem::path& storeFolder)
    : _key(std::make_shared<const Key>(Key{fetchKey(storeFolder)})) {}

std::vector<std::uint8_t> DataProtection::protect(std::span<const std::uint8_t> plaintext) const {
    const auto fail = [] { return Error("Cannot encrypt Zandivo's data"); };
    const KeyBytes& key = _key->bytes;
    std::vector<std::uint8_t> out(kMagic.size() + kNonceSize + plaintext.size() + kTagSize);
    std::copy(kMagic.begin(), kMagic.end(), out.begin());
    std::uint8_t* nonce = out.data() + kMagic.size();
    std::uint8_t* body = nonce + kNonceSize;
    if (RAND_bytes(nonce, intSize(kNonceSize)) != 1)
        throw fail();

    CipherContext context(EVP_CIPHER_CTX_new());
    int length = 0;
    int finalLength = 0;
    if (!context ||
        EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) != 1 ||
        EVP_EncryptUpdate(context.get(), body, &length, plaintext.data(),
                          intSize(plaintext.size())) != 1 ||
        EVP_EncryptFinal_ex(context.get(), body + length, &finalLength) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, intSize(kTagSize),
                            body + plaintext.size()) != 1)
        throw fail();
    return out;
}

std::vector<std::uint8_t>
DataProtection::unprotect(std::span<const std::uint8_t> ciphertext) const {
    const auto fail = [] {
        return Error("Cannot decrypt Zandivo's data: it is damaged or was encrypted with "
                     "another key");
    };
    if (ciphertext.size() < kMagic.size() + kNonceSize + kTagSize ||
        !std::equal(kMagic.begin(), kMagic.end(), ciphertext.begin()))
        throw fail();
    const std::uint8_t* nonce = ciphertext.data() + kMagic.size();
    const std::uint8_t* body = nonce + kNonceSize;
    const std::size_t bodySize = ciphertext.size() - kMagic.size() - kNonceSize - kTagSize;
    std::vector<std::uint8_t> tag(body + bodySize, body + bodySize + kTagSize);
    std::vector<std::uint8_t> out(bodySize);

    CipherContext context(EVP_CIPHER_CTX_new());
    int length = 0;
    int finalLength = 0;
    if (!context ||
        EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, _key->bytes.data(), nonce) !=
            1 ||
        EVP_DecryptUpdate(context.get(), out.data(), &length, body, intSize(bodySize)) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, intSize(kTagSize), tag.data()) !=
            1 ||
        EVP_DecryptFinal_ex(context.get(), out.data() + length, &finalLength) != 1)
        throw fail();
    return out;
}

} // namespace zandivo::platform

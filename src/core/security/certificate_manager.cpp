/*
 * Creates or loads the server's TLS identity: loadOrCreate reads the certificate and key PEM
 * entries from the protected store, or, when either is missing, generates an RSA key, a
 * self-signed certificate made through a signed certification request, and a PKCS#8 key, and
 * writes both back. The fingerprint is then taken as SHA-256 over the certificate's DER, decoded
 * from its PEM. The accessors return values only after loadOrCreate has set them. OpenSSL objects
 * live in unique_ptrs with matching free functions, and every OpenSSL step goes through require,
 * which turns a failure into an Error.
 */
#include "core/security/certificate_manager.h"

#include "base/error.h"
#include "core/security/protected_store.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <ctime>
#include <memory>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace zandivo {
namespace {

// Store entry names; both must be present for the stored identity to be used.
constexpr const char* kCertificateEntry = "com.zandivo.server-cert-pem";
constexpr const char* kKeyEntry = "com.zandivo.server-key-pem";
constexpr const char* kCertificateBegin = "-----BEGIN CERTIFICATE-----";
constexpr const char* kCertificateEnd = "-----END CERTIFICATE-----";
constexpr int kKeyBits = 2048;
constexpr long kValidityDays = 3650;
// Base64 characters per PEM line.
constexpr qsizetype kPemLineLength = 64;

// Wraps an OpenSSL free function as a unique_ptr deleter, so each object is released on every exit
// path, including a throw from require.
template <auto Free> struct OpenSslFree {
    template <typename T> void operator()(T* object) const { Free(object); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, OpenSslFree<EVP_PKEY_free>>;
using RequestPtr = std::unique_ptr<X509_REQ, OpenSslFree<X509_REQ_free>>;
using CertificatePtr = std::unique_ptr<X509, OpenSslFree<X509_free>>;
using NamePtr = std::unique_ptr<X509_NAME, OpenSslFree<X509_NAME_free>>;
using PrivateKeyInfoPtr =
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, OpenSslFree<PKCS8_PRIV_KEY_INFO_free>>;

// Fails with the toolkit's own description of what went wrong.
void require(bool ok, const char* step) {
    if (ok)
        return;
    // Used when the OpenSSL error queue holds nothing.
    char detail[256] = "unknown error";
    if (const unsigned long code = ERR_get_error())
        ERR_error_string_n(code, detail, sizeof detail);
    throw Error(std::string("Cannot create the server identity (") + step + "): " + detail);
}

template <typename T, typename Encode> QByteArray derOf(T* object, Encode encode) {
    // The first call, with a null output, only reports the size; the second writes into the buffer
    // and must produce the same count.
    const int size = encode(object, nullptr);
    require(size > 0, "DER encoding");
    QByteArray der(size, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(der.data());
    require(encode(object, &out) == size, "DER encoding");
    return der;
}

std::string pem(const char* label, const QByteArray& der, const char* lineBreak) {
    const QByteArray base64 = der.toBase64();
    std::string text = std::string("-----BEGIN ") + label + "-----\n";
    // Example: a 1000-byte DER gives 1336 Base64 characters, so 20 lines of 64 and one of 56,
    // joined by lineBreak, with no newline after the end line.
    for (qsizetype at = 0; at < base64.size(); at += kPemLineLength) {
        if (at > 0)
            text += lineBreak;
        text += base64.mid(at, kPemLineLength).toStdString();
    }
    return text + "\n-----END " + label + "-----";
}

NamePtr zandivoName() {
    NamePtr name(X509_NAME_new());
    // A length of -1 makes OpenSSL measure the string, and a location of -1 appends the entry.
    require(name && X509_NAME_add_entry_by_NID(name.get(), NID_commonName, V_ASN1_PRINTABLESTRING,
                                               reinterpret_cast<const unsigned char*>("Zandivo"),
                                               -1, -1, 0) == 1,
            "subject name");
    return name;
}

// The certification request carries the subject and public key to the certificate.
RequestPtr signedRequest(EVP_PKEY* key) {
    RequestPtr request(X509_REQ_new());
    const NamePtr name = zandivoName();
    require(request && X509_REQ_set_subject_name(request.get(), name.get()) == 1 &&
                X509_REQ_set_pubkey(request.get(), key) == 1 &&
                X509_REQ_sign(request.get(), key, EVP_sha256()) > 0,
            "certification request");
    return request;
}

CertificatePtr selfSignedCertificate(X509_REQ* request, EVP_PKEY* key) {
    CertificatePtr certificate(X509_new());
    require(certificate != nullptr, "certificate");
    X509* cert = certificate.get();
    // The certificate is self-signed: issuer and subject both come from the request, the serial is
    // 1, and validity runs from now for kValidityDays.
    const std::time_t now = std::time(nullptr);
    // ASN1_TIME_adj writes UTCTime up to 2049 and GeneralizedTime from 2050 on.
    require(X509_set_version(cert, X509_VERSION_3) == 1 &&
                ASN1_INTEGER_set(X509_get_serialNumber(cert), 1) == 1 &&
                X509_set_issuer_name(cert, X509_REQ_get_subject_name(request)) == 1 &&
                X509_set_subject_name(cert, X509_REQ_get_subject_name(request)) == 1 &&
                ASN1_TIME_adj(X509_getm_notBefore(cert), now, 0, 0) != nullptr &&
                ASN1_TIME_adj(X509_getm_notAfter(cert), now, static_cast<int>(kValidityDays), 0) !=
                    nullptr &&
                X509_set_pubkey(cert, X509_REQ_get0_pubkey(request)) == 1 &&
                X509_sign(cert, key, EVP_sha256()) > 0,
            "certificate");
    return certificate;
}

} // namespace

CertificateManager::CertificateManager(ProtectedStore& storage)
    : _storage(storage) {}

QCoro::Task<> CertificateManager::loadOrCreate() {
    std::optional<std::string> storedCertificate = co_await _storage.read(kCertificateEntry);
    std::optional<std::string> storedKey = co_await _storage.read(kKeyEntry);
    // If either entry is missing, a new pair is made that overwrites both entries, so the
    // fingerprint changes too.
    if (!storedCertificate || !storedKey) {
        auto [certificate, key] = _generate();
        _certPem = std::move(certificate);
        _keyPem = std::move(key);
        co_await _storage.write(kCertificateEntry, *_certPem);
        co_await _storage.write(kKeyEntry, *_keyPem);
    } else {
        _certPem = std::move(storedCertificate);
        _keyPem = std::move(storedKey);
    }
    // Computed on both paths from the PEM text, so stored and new identities give the same kind of
    // digest.
    _fingerprint = _fingerprintOf(*_certPem);
}

const std::string& CertificateManager::certPem() const {
    if (!_certPem)
        throw Error("certPem read before loadOrCreate");
    return *_certPem;
}

const std::string& CertificateManager::keyPem() const {
    if (!_keyPem)
        throw Error("keyPem read before loadOrCreate");
    return *_keyPem;
}

const QByteArray& CertificateManager::fingerprint() const {
    if (!_fingerprint)
        throw Error("fingerprint read before loadOrCreate");
    return *_fingerprint;
}

std::pair<std::string, std::string> CertificateManager::_generate() {
    const KeyPtr key(EVP_RSA_gen(kKeyBits));
    require(key != nullptr, "RSA key");
    const RequestPtr request = signedRequest(key.get());
    const CertificatePtr certificate = selfSignedCertificate(request.get(), key.get());
    const PrivateKeyInfoPtr keyInfo(EVP_PKEY2PKCS8(key.get()));
    require(keyInfo != nullptr, "PKCS#8");
    // The certificate PEM breaks lines with CRLF and the key PEM with LF; _derFromPem later strips
    // the certificate's CRLF breaks along with all other whitespace.
    return {pem("CERTIFICATE", derOf(certificate.get(), i2d_X509), "\r\n"),
            pem("PRIVATE KEY", derOf(keyInfo.get(), i2d_PKCS8_PRIV_KEY_INFO), "\n")};
}

QByteArray CertificateManager::_derFromPem(const std::string& certificatePem) {
    QString text = QString::fromStdString(certificatePem);
    text.remove(QLatin1String(kCertificateBegin)).remove(QLatin1String(kCertificateEnd));
    // Removes every whitespace character, so line breaks of either kind drop out before decoding.
    text.remove(QRegularExpression(QStringLiteral("\\s")));
    const auto decoded = QByteArray::fromBase64Encoding(
        text.toLatin1(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    // Characters outside Latin-1 become '?', which the decoder refuses as well.
    if (!decoded)
        throw Error("The stored certificate is not valid Base64");
    return decoded.decoded;
}

QByteArray CertificateManager::_fingerprintOf(const std::string& certificatePem) {
    // The digest is 32 bytes, which meets PinManager's need for at least eight.
    return QCryptographicHash::hash(_derFromPem(certificatePem), QCryptographicHash::Sha256);
}

} // namespace zandivo

#include "base/error.h"
#include "core/security/certificate_manager.h"
#include "core/security/pin_manager.h"
#include "core/security/protected_store.h"
#include "platform/data_protection.h"
#include "support/stderr_capture.h"
#include "support/wait_for.h"

#include <QCryptographicHash>
#include <fstream>
#include <gmock/gmock.h>
#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <regex>

namespace zandivo {
namespace {

using testing::HasSubstr;

constexpr const char* kCertificateEntry = "com.zandivo.server-cert-pem";
constexpr const char* kKeyEntry = "com.zandivo.server-key-pem";

// One identity for the whole suite: generating RSA keys is slow.
const std::pair<std::string, std::string>& generated() {
    static const auto identity = CertificateManager::_generate();
    return identity;
}

std::unique_ptr<X509, decltype(&X509_free)> parseCertificate(const QByteArray& der) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.constData());
    return {d2i_X509(nullptr, &bytes, der.size()), X509_free};
}

std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> parsePrivateKey(const std::string& pem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    return {PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free};
}

std::string decryptedStore(const ProtectedStore& store) {
    std::ifstream in(store.filePath(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    const auto plain =
        platform::DataProtection(store.filePath().parent_path())
            .unprotect({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    return {plain.begin(), plain.end()};
}

TEST(CertificateGenerationTest, CertificateHasExactlyTheDescribedFields) {
    const auto certificate = parseCertificate(CertificateManager::_derFromPem(generated().first));
    ASSERT_TRUE(certificate);
    X509* cert = certificate.get();

    EXPECT_EQ(X509_get_version(cert), X509_VERSION_3);
    EXPECT_EQ(ASN1_INTEGER_get(X509_get0_serialNumber(cert)), 1);
    EXPECT_EQ(X509_get_signature_nid(cert), NID_sha256WithRSAEncryption);
    EXPECT_EQ(X509_get_ext_count(cert), 0);
    EXPECT_EQ(X509_NAME_cmp(X509_get_issuer_name(cert), X509_get_subject_name(cert)), 0);

    const X509_NAME* subject = X509_get_subject_name(cert);
    ASSERT_EQ(X509_NAME_entry_count(subject), 1);
    const X509_NAME_ENTRY* commonName = X509_NAME_get_entry(subject, 0);
    EXPECT_EQ(OBJ_obj2nid(X509_NAME_ENTRY_get_object(commonName)), NID_commonName);
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(commonName);
    EXPECT_EQ(ASN1_STRING_type(value), V_ASN1_PRINTABLESTRING);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                          static_cast<std::size_t>(ASN1_STRING_length(value))),
              "Zandivo");

    int days = 0;
    int seconds = 0;
    ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(cert), X509_get0_notAfter(cert)),
              1);
    EXPECT_EQ(days, 3650);
    EXPECT_EQ(seconds, 0);
    EXPECT_EQ(ASN1_STRING_type(X509_get0_notBefore(cert)), V_ASN1_UTCTIME);
    EXPECT_LE(std::abs(X509_cmp_current_time(X509_get0_notBefore(cert))), 1);

    EVP_PKEY* publicKey = X509_get0_pubkey(cert);
    EXPECT_EQ(EVP_PKEY_get_base_id(publicKey), EVP_PKEY_RSA);
    EXPECT_EQ(EVP_PKEY_get_bits(publicKey), 2048);
    BIGNUM* exponent = nullptr;
    ASSERT_EQ(EVP_PKEY_get_bn_param(publicKey, "e", &exponent), 1);
    EXPECT_EQ(BN_get_word(exponent), 65537u);
    BN_free(exponent);
    EXPECT_EQ(X509_verify(cert, publicKey), 1);
}

TEST(CertificateGenerationTest, KeyIsUnencryptedPkcs8OfTheCertificatesKeyPair) {
    const auto& [certificatePem, keyPem] = generated();
    EXPECT_TRUE(keyPem.starts_with("-----BEGIN PRIVATE KEY-----\n"));
    const auto key = parsePrivateKey(keyPem);
    ASSERT_TRUE(key);
    const auto certificate = parseCertificate(CertificateManager::_derFromPem(certificatePem));
    EXPECT_EQ(X509_check_private_key(certificate.get(), key.get()), 1);
    BIGNUM* prime = nullptr;
    ASSERT_EQ(EVP_PKEY_get_bn_param(key.get(), "rsa-factor1", &prime), 1);
    EXPECT_EQ(BN_num_bits(prime), 1024);
    BN_free(prime);
}

TEST(CertificateGenerationTest, PemTextsHaveTheirExactLayouts) {
    const auto& [certificatePem, keyPem] = generated();
    const std::regex certificateLayout(
        "-----BEGIN CERTIFICATE-----\n([A-Za-z0-9+/]{64}\r\n)*[A-Za-z0-9+/=]{1,64}\n-----END "
        "CERTIFICATE-----");
    const std::regex keyLayout(
        "-----BEGIN PRIVATE KEY-----\n([A-Za-z0-9+/]{64}\n)*[A-Za-z0-9+/=]{1,64}\n-----END PRIVATE "
        "KEY-----");
    EXPECT_TRUE(std::regex_match(certificatePem, certificateLayout)) << certificatePem;
    EXPECT_TRUE(std::regex_match(keyPem, keyLayout)) << keyPem;
}

TEST(FingerprintTest, IsTheSha256OfTheDerWhateverTheLineBreaks) {
    const std::string& pem = generated().first;
    const QByteArray der = CertificateManager::_derFromPem(pem);
    const QByteArray expected = QCryptographicHash::hash(der, QCryptographicHash::Sha256);
    ASSERT_EQ(expected.size(), 32);

    const std::string lf = std::regex_replace(pem, std::regex("\r\n"), "\n");
    const std::string crlf = std::regex_replace(lf, std::regex("\n"), "\r\n");
    const std::string none = std::regex_replace(lf, std::regex("\n"), "");
    for (const auto& variant : {pem, lf, crlf, none})
        EXPECT_EQ(CertificateManager::_fingerprintOf(variant), expected);
}

TEST(FingerprintTest, TextThatIsNotBase64Fails) {
    EXPECT_THROW(CertificateManager::_fingerprintOf(
                     "-----BEGIN CERTIFICATE-----\nMII*Bg==\n-----END CERTIFICATE-----"),
                 Error);
}

TEST(PinTest, SixDigitsFromTheFirstEightBytes) {
    const struct {
        QByteArray fingerprint;
        std::string pin;
    } cases[] = {
        {QByteArray(32, '\0'), "000000"},
        // 0x00000000000F4240 = 1000000 -> 0
        {QByteArray::fromHex("00000000000F4240") + QByteArray(24, '\x7f'), "000000"},
        // 0x0000000000000007 = 7 -> padded on the left
        {QByteArray::fromHex("0000000000000007") + QByteArray(24, '\xff'), "000007"},
        // 2^64 - 1 = 18446744073709551615, read unsigned
        {QByteArray(8, '\xff') + QByteArray(24, '\0'), "551615"},
        // 0x0102030405060708 = 72623859790382856
        {QByteArray::fromHex("0102030405060708") + QByteArray(24, 'z'), "382856"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PinManager::pinFromFingerprint(c.fingerprint), c.pin)
            << c.fingerprint.toHex().toStdString();
}

TEST(PinTest, OnlyTheFirstEightBytesCount) {
    const QByteArray head = QByteArray::fromHex("a1b2c3d4e5f60718");
    EXPECT_EQ(PinManager::pinFromFingerprint(head + QByteArray(24, '\x01')),
              PinManager::pinFromFingerprint(head + QByteArray(24, '\xfe')));
}

class LoadOrCreateTest : public testing::Test {
protected:
    QByteArray loadFingerprint() {
        CertificateManager manager(store);
        test::waitFor(manager.loadOrCreate());
        EXPECT_EQ(manager.fingerprint(), CertificateManager::_fingerprintOf(manager.certPem()));
        return manager.fingerprint();
    }
    void put(const char* key, const std::string& value) { test::waitFor(store.write(key, value)); }
    std::optional<std::string> get(const char* key) { return test::waitFor(store.read(key)); }

    ProtectedStore store;
};

TEST_F(LoadOrCreateTest, FirstStartStoresANewIdentityAndLaterStartsLoadIt) {
    CertificateManager first(store);
    test::waitFor(first.loadOrCreate());
    EXPECT_EQ(get(kCertificateEntry), first.certPem());
    EXPECT_EQ(get(kKeyEntry), first.keyPem());
    EXPECT_TRUE(decryptedStore(store).starts_with(std::string("{\"") + kCertificateEntry + "\":"));
    EXPECT_EQ(loadFingerprint(), first.fingerprint());
}

TEST_F(LoadOrCreateTest, StoredEntriesAreUsedAsTheyAreEvenWhenExpired) {
    // Any text that decodes will do: nothing checks it beyond the fingerprint.
    const std::string certificate =
        "-----BEGIN CERTIFICATE-----\nAAECAw==\n-----END CERTIFICATE-----";
    put(kCertificateEntry, certificate);
    put(kKeyEntry, "key text");
    CertificateManager manager(store);
    test::waitFor(manager.loadOrCreate());
    EXPECT_EQ(manager.certPem(), certificate);
    EXPECT_EQ(manager.keyPem(), "key text");
    EXPECT_EQ(manager.fingerprint(),
              QCryptographicHash::hash(QByteArray("\0\1\2\3", 4), QCryptographicHash::Sha256));
}

TEST_F(LoadOrCreateTest, AMissingEntryReplacesBoth) {
    for (const char* present : {kCertificateEntry, kKeyEntry}) {
        std::filesystem::remove(store.filePath());
        put(present, "old");
        CertificateManager manager(store);
        test::waitFor(manager.loadOrCreate());
        EXPECT_NE(get(kCertificateEntry), "old");
        EXPECT_NE(get(kKeyEntry), "old");
        EXPECT_EQ(get(kCertificateEntry), manager.certPem());
    }
}

TEST_F(LoadOrCreateTest, ACertificateThatIsNotBase64FailsAndIsKept) {
    put(kCertificateEntry, "not base64 ***");
    put(kKeyEntry, "key");
    CertificateManager manager(store);
    EXPECT_THROW(test::waitFor(manager.loadOrCreate()), Error);
    EXPECT_EQ(get(kCertificateEntry), "not base64 ***");
    EXPECT_THROW(manager.fingerprint(), Error);
}

TEST_F(LoadOrCreateTest, AnUnreadableStoreFailsWithoutMakingAnIdentity) {
    std::filesystem::create_directories(store.filePath().parent_path());
    std::ofstream(store.filePath()) << "garbage";
    test::StderrCapture stderrLines;
    CertificateManager manager(store);
    EXPECT_THROW(test::waitFor(manager.loadOrCreate()), Error);
    stderrLines.lines();
    EXPECT_FALSE(std::filesystem::exists(store.filePath()));
    // The next start begins afresh.
    EXPECT_EQ(loadFingerprint().size(), 32);
}

TEST(CertificateManagerTest, ReadingBeforeLoadingIsAnError) {
    ProtectedStore store;
    CertificateManager manager(store);
    EXPECT_THROW(manager.certPem(), Error);
    EXPECT_THROW(manager.keyPem(), Error);
    EXPECT_THROW(manager.fingerprint(), Error);
}

} // namespace
} // namespace zandivo

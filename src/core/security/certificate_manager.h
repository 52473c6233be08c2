#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <optional>
#include <string>
#include <utility>

namespace zandivo {

class ProtectedStore;

// The server's TLS identity: a self-signed RSA certificate and its key, made on the first
// start and kept in the protected store, and the certificate's SHA-256 fingerprint.
class CertificateManager {
public:
    explicit CertificateManager(ProtectedStore& storage);

    // Loads the stored identity, or makes and stores a new one when either entry is missing.
    QCoro::Task<> loadOrCreate();

    // Each fails when read before loadOrCreate has completed.
    const std::string& certPem() const;
    const std::string& keyPem() const;
    const QByteArray& fingerprint() const;

    // A new identity: (certificate PEM, private-key PEM).
    static std::pair<std::string, std::string> _generate();
    static QByteArray _derFromPem(const std::string& certificatePem);
    static QByteArray _fingerprintOf(const std::string& certificatePem);

private:
    ProtectedStore& _storage;
    std::optional<std::string> _certPem;
    std::optional<std::string> _keyPem;
    std::optional<QByteArray> _fingerprint;
};

} // namespace zandivo

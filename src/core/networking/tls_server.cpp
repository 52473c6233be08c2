#include "core/networking/tls_server.h"

#include "base/error.h"
#include "base/logging.h"
#include "core/networking/admission_control.h"
#include "core/security/certificate_manager.h"

#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTcpServer>
#include <QTimer>
#include <limits>

namespace zandivo {
namespace {

using namespace std::chrono_literals;

// After an accept error (out of descriptors, say) the system pauses accepting; we resume
// after this long, as the error may have passed.
constexpr auto kAcceptPause = 200ms;
// The system caps the listen queue at its own maximum.
constexpr int kListenBacklog = std::numeric_limits<int>::max();

void reportListenerError(const QString& text) {
    qCWarning(lcNetworking).noquote() << "TLS listener error: " + text;
}

// Forward secrecy and authenticated encryption only: every TLS 1.3 suite, and of TLS 1.2
// ECDHE with AES-GCM or ChaCha20-Poly1305.
QList<QSslCipher> strongCiphers() {
    QList<QSslCipher> ciphers;
    for (const QSslCipher& cipher : QSslConfiguration::supportedCiphers()) {
        const QString name = cipher.name();
        const bool aead = name.contains(QStringLiteral("-GCM-")) ||
                          name.contains(QStringLiteral("CHACHA20-POLY1305"));
        if (cipher.protocol() == QSsl::TlsV1_3 ||
            (name.startsWith(QStringLiteral("ECDHE-")) && aead))
            ciphers.append(cipher);
    }
    return ciphers;
}

QSslConfiguration serverConfiguration(const CertificateManager& identity) {
    const QSslCertificate certificate(QByteArray::fromStdString(identity.certPem()), QSsl::Pem);
    if (certificate.isNull())
        throw Error("The server certificate cannot be loaded");
    const QSslKey key(QByteArray::fromStdString(identity.keyPem()), QSsl::Rsa, QSsl::Pem);
    if (key.isNull())
        throw Error("The server private key cannot be loaded");

    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates({});
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    configuration.setLocalCertificate(certificate);
    configuration.setPrivateKey(key);
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    configuration.setCiphers(strongCiphers());
    return configuration;
}

} // namespace

// Accepts plain TCP and runs each server handshake itself, so that every failed handshake
// (plain bytes, garbage, a client that gives up or never finishes) is seen and reported.
class TlsServer::Listener : public QTcpServer {
public:
    Listener(QSslConfiguration configuration, AdmissionControl& admission,
             std::chrono::milliseconds handshakeTimeLimit, ConnectionHandler handler)
        : _configuration(std::move(configuration))
        , _admission(admission)
        , _handshakeTimeLimit(handshakeTimeLimit)
        , _handler(std::move(handler)) {
        setListenBacklogSize(kListenBacklog);
        connect(this, &QTcpServer::acceptError, this, [this] {
            reportListenerError(errorString());
            QTimer::singleShot(kAcceptPause, this, [this] { resumeAccepting(); });
        });
    }

protected:
    void incomingConnection(qintptr descriptor) override {
        auto* socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            reportListenerError(socket->errorString());
            socket->deleteLater();
            return;
        }
        _admission.admit(*socket);
        socket->setSslConfiguration(_configuration);
        auto* timeLimit = new QTimer(socket);
        timeLimit->setSingleShot(true);
        // Our hold on the socket ends with its handshake, one way or the other.
        auto watch = std::make_shared<HandshakeWatch>();
        const auto endWatch = [watch, timeLimit] {
            for (auto& connection : {watch->timeout, watch->error, watch->closed, watch->encrypted})
                disconnect(connection);
            timeLimit->deleteLater();
        };
        const auto fail = [socket, endWatch](const QString& text) {
            endWatch();
            reportListenerError(text);
            socket->abort();
            socket->deleteLater();
        };
        watch->timeout = connect(timeLimit, &QTimer::timeout, socket,
                                 [fail] { fail(QStringLiteral("TLS handshake timed out")); });
        watch->error = connect(socket, &QAbstractSocket::errorOccurred, socket,
                               [fail, socket] { fail(socket->errorString()); });
        // Closed without an error of its own: the admission control made room.
        watch->closed = connect(socket, &QAbstractSocket::disconnected, socket, [socket, endWatch] {
            endWatch();
            socket->deleteLater();
        });
        watch->encrypted =
            connect(socket, &QSslSocket::encrypted, socket, [this, socket, endWatch] {
                endWatch();
                socket->setParent(nullptr);
                _handler(Connection(socket));
            });
        timeLimit->start(_handshakeTimeLimit);
        socket->startServerEncryption();
    }

private:
    struct HandshakeWatch {
        QMetaObject::Connection timeout;
        QMetaObject::Connection error;
        QMetaObject::Connection closed;
        QMetaObject::Connection encrypted;
    };

    QSslConfiguration _configuration;
    AdmissionControl& _admission;
    std::chrono::milliseconds _handshakeTimeLimit;
    ConnectionHandler _handler;
};

TlsServer::TlsServer(const CertificateManager& certificateManager, AdmissionControl& admission,
                     std::chrono::milliseconds handshakeTimeLimit)
    : _certificateManager(certificateManager)
    , _admission(admission)
    , _handshakeTimeLimit(handshakeTimeLimit) {}

TlsServer::~TlsServer() = default;

QCoro::Task<quint16> TlsServer::start(ConnectionHandler handler, quint16 preferredPort) {
    auto server = std::make_unique<Listener>(serverConfiguration(_certificateManager), _admission,
                                             _handshakeTimeLimit, std::move(handler));
    // The preferred port may be taken by now; then any port will do.
    const bool listening =
        (preferredPort != 0 && server->listen(QHostAddress::AnyIPv4, preferredPort)) ||
        server->listen(QHostAddress::AnyIPv4, 0);
    if (!listening)
        throw Error(server->errorString().toStdString());
    _server = std::move(server);
    co_return _server->serverPort();
}

QCoro::Task<> TlsServer::stop() {
    if (_server)
        _server->close();
    _server.reset();
    co_return;
}

} // namespace zandivo

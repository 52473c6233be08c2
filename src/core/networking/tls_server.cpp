#include "core/networking/tls_server.h"

#include "core/security/certificate_manager.h"
#include "platform/error.h"

#include <QSslConfiguration>
#include <QSslKey>
#include <QTcpServer>
#include <QTimer>

#include <chrono>
#include <iostream>

namespace zandivo {
namespace {

using namespace std::chrono_literals;

// A client that never finishes its handshake must not hold a socket forever.
constexpr auto kHandshakeTimeLimit = 10s;

void reportListenerError(const QString& text) {
    std::cerr << "TLS listener error: " << text.toStdString() << std::endl;
}

QSslConfiguration serverConfiguration(const CertificateManager& identity) {
    const QSslCertificate certificate(QByteArray::fromStdString(identity.certPem()), QSsl::Pem);
    if (certificate.isNull()) throw Error("The server certificate cannot be loaded");
    const QSslKey key(QByteArray::fromStdString(identity.keyPem()), QSsl::Rsa, QSsl::Pem);
    if (key.isNull()) throw Error("The server private key cannot be loaded");

    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates({});
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    configuration.setLocalCertificate(certificate);
    configuration.setPrivateKey(key);
    return configuration;
}

} // namespace

// Accepts plain TCP and runs each server handshake itself, so that every failed handshake
// (plain bytes, garbage, a client that gives up or never finishes) is seen and reported.
class TlsServer::Listener : public QTcpServer {
public:
    Listener(QSslConfiguration configuration, ConnectionHandler handler)
        : _configuration(std::move(configuration)), _handler(std::move(handler)) {
        connect(this, &QTcpServer::acceptError, this, [this] { reportListenerError(errorString()); });
    }

protected:
    void incomingConnection(qintptr descriptor) override {
        auto* socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            reportListenerError(socket->errorString());
            socket->deleteLater();
            return;
        }
        socket->setSslConfiguration(_configuration);
        auto* timeLimit = new QTimer(socket);
        timeLimit->setSingleShot(true);
        connect(timeLimit, &QTimer::timeout, socket,
                [this, socket] { _fail(socket, QStringLiteral("TLS handshake timed out")); });
        connect(socket, &QAbstractSocket::errorOccurred, socket,
                [this, socket] { _fail(socket, socket->errorString()); });
        connect(socket, &QSslSocket::encrypted, socket, [this, socket, timeLimit] {
            delete timeLimit;
            socket->disconnect(this);
            socket->disconnect(socket);
            socket->setParent(nullptr);
            _handler(Connection(socket));
        });
        timeLimit->start(kHandshakeTimeLimit);
        socket->startServerEncryption();
    }

private:
    void _fail(QSslSocket* socket, const QString& text) {
        socket->disconnect(this);
        socket->disconnect(socket);
        reportListenerError(text);
        socket->abort();
        socket->deleteLater();
    }

    QSslConfiguration _configuration;
    ConnectionHandler _handler;
};

TlsServer::TlsServer(const CertificateManager& certificateManager)
    : _certificateManager(certificateManager) {}

TlsServer::~TlsServer() = default;

QCoro::Task<quint16> TlsServer::start(ConnectionHandler handler) {
    auto server = std::make_unique<Listener>(serverConfiguration(_certificateManager), std::move(handler));
    if (!server->listen(QHostAddress::AnyIPv4, 0)) throw Error(server->errorString().toStdString());
    _server = std::move(server);
    co_return _server->serverPort();
}

QCoro::Task<> TlsServer::stop() {
    if (_server) _server->close();
    _server.reset();
    co_return;
}

} // namespace zandivo

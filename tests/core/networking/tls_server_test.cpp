#include "base/error.h"
#include "core/networking/tls_server.h"
#include "core/security/certificate_manager.h"
#include "core/security/protected_store.h"
#include "support/stderr_capture.h"
#include "support/wait_for.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <functional>
#include <gmock/gmock.h>
#include <memory>
#include <vector>

namespace zandivo {
namespace {

using namespace std::chrono_literals;
using testing::StartsWith;

// Server and client share this thread, so waiting means running the event loop.
bool waitUntil(const std::function<bool()>& condition) {
    QDeadlineTimer deadline(5s);
    while (!condition() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return condition();
}

// A real TLS client on loopback that trusts nothing and checks nothing, like the phone.
std::unique_ptr<QSslSocket> connectedClient(quint16 port, QList<QByteArray> alpn = {}) {
    auto client = std::make_unique<QSslSocket>();
    QSslConfiguration configuration = client->sslConfiguration();
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    configuration.setAllowedNextProtocols(alpn);
    client->setSslConfiguration(configuration);
    QSignalSpy encrypted(client.get(), &QSslSocket::encrypted);
    client->connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    EXPECT_TRUE(encrypted.wait(5000)) << client->errorString().toStdString();
    return client;
}

class TlsServerTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        store = new ProtectedStore;
        identity = new CertificateManager(*store);
        test::waitFor(identity->loadOrCreate());
    }
    static void TearDownTestSuite() {
        delete identity;
        delete store;
    }

    quint16 startServer() {
        return test::waitFor(server.start(
            [this](Connection connection) { connections.push_back(std::move(connection)); }));
    }
    bool waitForConnections(std::size_t count) {
        return waitUntil([&] { return connections.size() >= count; });
    }

    static inline ProtectedStore* store = nullptr;
    static inline CertificateManager* identity = nullptr;
    TlsServer server{*identity, 300ms};
    std::vector<Connection> connections;
};

TEST_F(TlsServerTest, PresentsTheStoredCertificateAndHandsOverTheConnection) {
    const quint16 port = startServer();
    EXPECT_GT(port, 0);
    const auto client = connectedClient(port);

    EXPECT_EQ(client->peerCertificate().toDer(),
              CertificateManager::_derFromPem(identity->certPem()));
    ASSERT_TRUE(waitForConnections(1));
    connections[0]->write("hello");
    ASSERT_TRUE(waitUntil([&] { return client->bytesAvailable() == 5; }));
    EXPECT_EQ(client->readAll(), "hello");
}

TEST_F(TlsServerTest, OffersNoApplicationProtocol) {
    const auto client = connectedClient(startServer(), {"h2", "http/1.1"});
    EXPECT_TRUE(client->isEncrypted());
    EXPECT_TRUE(client->sslConfiguration().nextNegotiatedProtocol().isEmpty());
}

TEST_F(TlsServerTest, EveryFailedHandshakeIsOneLineAndTheListenerGoesOn) {
    const quint16 port = startServer();
    const struct {
        const char* name;
        QByteArray bytes;
    } clients[] = {
        {"plain text", "GET / HTTP/1.0\r\n\r\n"},
        {"silent until the time limit", {}},
    };
    for (const auto& c : clients) {
        test::StderrCapture stderrLines;
        QTcpSocket plain;
        QSignalSpy disconnected(&plain, &QTcpSocket::disconnected);
        plain.connectToHost(QStringLiteral("127.0.0.1"), port);
        ASSERT_TRUE(plain.waitForConnected(5000));
        if (!c.bytes.isEmpty())
            plain.write(c.bytes);
        EXPECT_TRUE(disconnected.wait(5000)) << c.name;
        EXPECT_THAT(stderrLines.lines(), testing::ElementsAre(StartsWith("TLS listener error: ")))
            << c.name;
    }
    const auto client = connectedClient(port);
    EXPECT_TRUE(waitForConnections(1));
    EXPECT_TRUE(connections.size() == 1);
}

TEST_F(TlsServerTest, StopRefusesNewClientsAndKeepsAcceptedConnections) {
    const quint16 port = startServer();
    const auto client = connectedClient(port);
    ASSERT_TRUE(waitForConnections(1));

    test::waitFor(server.stop());
    test::waitFor(server.stop());

    QTcpSocket late;
    QSignalSpy failed(&late, &QTcpSocket::errorOccurred);
    late.connectToHost(QStringLiteral("127.0.0.1"), port);
    ASSERT_TRUE(failed.wait(5000));
    EXPECT_EQ(late.error(), QAbstractSocket::ConnectionRefusedError);

    client->write("still here");
    ASSERT_TRUE(waitUntil([&] { return connections[0]->bytesAvailable() == 10; }));
    EXPECT_EQ(connections[0]->readAll(), "still here");
}

TEST(TlsServerStopTest, StopBeforeStartDoesNothing) {
    ProtectedStore store;
    CertificateManager identity(store);
    TlsServer server(identity);
    test::waitFor(server.stop());
}

TEST(TlsServerIdentityTest, AnIdentityTheTlsLayerRejectsFailsTheStart) {
    ProtectedStore store;
    test::waitFor(store.write("com.zandivo.server-cert-pem",
                              "-----BEGIN CERTIFICATE-----\nAAECAw==\n-----END CERTIFICATE-----"));
    test::waitFor(store.write("com.zandivo.server-key-pem", "not a key"));
    CertificateManager identity(store);
    test::waitFor(identity.loadOrCreate());
    TlsServer server(identity);
    EXPECT_THROW(test::waitFor(server.start([](Connection) {})), Error);
}

} // namespace
} // namespace zandivo

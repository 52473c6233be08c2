/*
 * Drives a TlsServer over loopback with real Qt sockets and checks what a client sees: the
 * certificate presented, the cipher suites and ALPN offered, the listen queue length, and how
 * failed handshakes, stop and running out of descriptors are handled. One ProtectedStore and
 * CertificateManager serve the whole suite, so every test presents the same identity, while each
 * test gets its own AdmissionControl and TlsServer. A test calls startServer first; it sends each
 * accepted Connection to the connections vector, and the tests poll that vector by running the
 * event loop, because server and client share one thread.
 */
#include "base/error.h"
#include "core/networking/admission_control.h"
#include "core/networking/tls_server.h"
#include "core/security/certificate_manager.h"
#include "core/security/protected_store.h"
#include "support/stderr_capture.h"
#include "support/wait_for.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTest>
#include <fcntl.h>
#include <functional>
#include <gmock/gmock.h>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace zandivo {
namespace {

using namespace std::chrono_literals;
using testing::StartsWith;

// Server and client share this thread, so waiting means running the event loop.
bool waitUntil(const std::function<bool()>& condition) {
    // Polls in 50 ms slices for up to 5 s, and checks the condition once more after the deadline
    // so that a success at the last moment still counts.
    QDeadlineTimer deadline(5s);
    while (!condition() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return condition();
}

// A real TLS client on loopback that trusts nothing and checks nothing, like the phone.
std::unique_ptr<QSslSocket> startClient(quint16 port, QSslConfiguration configuration) {
    auto client = std::make_unique<QSslSocket>();
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    client->setSslConfiguration(configuration);
    client->connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    return client;
}

// Unlike startClient, this waits until the handshake completes, because QSignalSpy::wait runs the
// event loop meanwhile. If the handshake has not completed within 5 s, it records a failure
// instead of aborting and still returns the socket. alpn lists the protocols the client offers.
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
    // The identity is loaded or created once, before any fixture is built, because each fixture's
    // TlsServer member is constructed from *identity. Teardown deletes in reverse order because
    // identity was built on store.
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
    AdmissionControl admission;
    // The third argument is 300 ms. The silent client in the failed-handshake test relies on the
    // server dropping it well within that test's 5 s wait.
    TlsServer server{*identity, admission, 300ms};
    std::vector<Connection> connections;
};

TEST_F(TlsServerTest, PresentsTheStoredCertificateAndHandsOverTheConnection) {
    const quint16 port = startServer();
    EXPECT_GT(port, 0);
    const auto client = connectedClient(port);

    // _derFromPem converts the stored PEM so that it compares byte for byte with the DER the
    // client received.
    EXPECT_EQ(client->peerCertificate().toDer(),
              CertificateManager::_derFromPem(identity->certPem()));
    ASSERT_TRUE(waitForConnections(1));
    // Data written on the handed-over Connection arrives decrypted at the client, which shows the
    // server passes on a working encrypted channel.
    connections[0]->write("hello");
    ASSERT_TRUE(waitUntil([&] { return client->bytesAvailable() == 5; }));
    EXPECT_EQ(client->readAll(), "hello");
}

TEST_F(TlsServerTest, OffersNoApplicationProtocol) {
    const auto client = connectedClient(startServer(), {"h2", "http/1.1"});
    EXPECT_TRUE(client->isEncrypted());
    // The client offers h2 and http/1.1. An empty negotiated protocol means the server picked
    // neither, yet the handshake still completed.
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
        // Each client gets a fresh capture, so each bad handshake must produce exactly one stderr
        // line of its own.
        test::StderrCapture stderrLines;
        QTcpSocket plain;
        QSignalSpy disconnected(&plain, &QTcpSocket::disconnected);
        plain.connectToHost(QStringLiteral("127.0.0.1"), port);
        ASSERT_TRUE(plain.waitForConnected(5000));
        if (!c.bytes.isEmpty())
            plain.write(c.bytes);
        // Both clients end with the server closing the socket. The plain-text request fails the
        // handshake, and the silent client is only dropped once the server's time limit runs out.
        EXPECT_TRUE(disconnected.wait(5000)) << c.name;
        EXPECT_THAT(stderrLines.lines(), testing::ElementsAre(StartsWith("TLS listener error: ")))
            << c.name;
    }
    // After both failures a real TLS client still gets through and is the only one handed over, so
    // a failed handshake never reaches the callback.
    const auto client = connectedClient(port);
    EXPECT_TRUE(waitForConnections(1));
    EXPECT_TRUE(connections.size() == 1);
}

TEST_F(TlsServerTest, StopRefusesNewClientsAndKeepsAcceptedConnections) {
    const quint16 port = startServer();
    const auto client = connectedClient(port);
    ASSERT_TRUE(waitForConnections(1));

    test::waitFor(server.stop());
    // A second stop on a server that is already stopped must complete without error.
    test::waitFor(server.stop());

    QTcpSocket late;
    QSignalSpy failed(&late, &QTcpSocket::errorOccurred);
    late.connectToHost(QStringLiteral("127.0.0.1"), port);
    // The port is closed, so the connect is refused rather than timing out.
    ASSERT_TRUE(failed.wait(5000));
    EXPECT_EQ(late.error(), QAbstractSocket::ConnectionRefusedError);

    // The accepted connection outlives stop and still carries data from client to server; "still
    // here" is 10 bytes.
    client->write("still here");
    ASSERT_TRUE(waitUntil([&] { return connections[0]->bytesAvailable() == 10; }));
    EXPECT_EQ(connections[0]->readAll(), "still here");
}

// Forward secrecy and authenticated encryption only: what a client may offer, and whether the
// handshake completes.
TEST_F(TlsServerTest, OffersOnlyForwardSecretAeadSuites) {
    const quint16 port = startServer();
    const struct {
        QSsl::SslProtocol protocol;
        const char* ciphers; // empty: the client's defaults
        bool accepted;
    } clients[] = {
        {QSsl::TlsV1_3, "", true},
        {QSsl::TlsV1_2, "ECDHE-RSA-AES128-GCM-SHA256", true},
        {QSsl::TlsV1_2, "ECDHE-RSA-AES256-GCM-SHA384", true},
        {QSsl::TlsV1_2, "ECDHE-RSA-CHACHA20-POLY1305", true},
        {QSsl::TlsV1_2, "AES128-GCM-SHA256", false},    // static RSA key exchange
        {QSsl::TlsV1_2, "AES128-SHA", false},           // static RSA, CBC with SHA-1
        {QSsl::TlsV1_2, "ECDHE-RSA-AES128-SHA", false}, // CBC with SHA-1
        {QSsl::TlsV1_2, "DHE-RSA-AES128-GCM-SHA256", false},
    };
    for (const auto& c : clients) {
        SCOPED_TRACE(c.ciphers);
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setProtocol(c.protocol);
        // An empty string keeps the client's default cipher list, which the TLS 1.3 row uses.
        if (*c.ciphers)
            configuration.setCiphers(QString::fromLatin1(c.ciphers));
        // The capture keeps the server's error lines for refused handshakes out of the output;
        // nothing here checks them.
        test::StderrCapture stderrLines;
        const auto client = startClient(port, configuration);
        // A refused handshake shows up as the client falling back to UnconnectedState, so the wait
        // ends on either outcome before the comparison.
        ASSERT_TRUE(waitUntil([&] {
            return client->isEncrypted() || client->state() == QAbstractSocket::UnconnectedState;
        }));
        EXPECT_EQ(client->isEncrypted(), c.accepted) << client->errorString().toStdString();
    }
}

// A connection queue as long as the system allows, not Qt's 50: a burst of phones waits there
// while the program is busy.
TEST_F(TlsServerTest, ListensWithTheSystemsLongestQueue) {
    const quint16 port = startServer();
    // This is Linux's system-wide cap on a listen backlog, and the server's queue must equal it.
    QFile maximum(QStringLiteral("/proc/sys/net/core/somaxconn"));
    ASSERT_TRUE(maximum.open(QIODevice::ReadOnly));
    const QByteArray systemMaximum = maximum.readAll().trimmed();
    // For a listening socket, ss shows the queue's length in its Send-Q column.
    QProcess ss;
    ss.start("ss", {"-Hltn", QStringLiteral("sport = :%1").arg(port)});
    ASSERT_TRUE(ss.waitForFinished());
    // With -H there is no header row, so the fields start State, Recv-Q, Send-Q, and index 2 is
    // the queue length. simplified collapses the column padding into single spaces.
    const QStringList columns =
        QString::fromUtf8(ss.readAllStandardOutput()).simplified().split(' ');
    ASSERT_GE(columns.size(), 3) << ss.readAllStandardError().toStdString();
    EXPECT_EQ(columns[2], QString::fromLatin1(systemMaximum));
}

// Out of descriptors, the system stops the listener; it must take up accepting again once
// descriptors are free, or no phone gets in for the rest of the run.
TEST_F(TlsServerTest, AcceptsAgainOnceDescriptorsAreFreeAfterRunningOut) {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
    // Their runtime opens descriptors of its own to check a type and to report.
    GTEST_SKIP() << "the sanitizers cannot work without descriptors";
#endif
#endif
    const quint16 port = startServer();
    test::StderrCapture stderrLines;
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // The limit bounds descriptor numbers, and a new descriptor takes the lowest free one:
    // room for the clients' three sockets and one accepted, so the second accept fails.
    const int lowestFree = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    rlimit scarce = saved;
    scarce.rlim_cur = static_cast<rlim_t>(lowestFree) + 4;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &scarce), 0);
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<QTcpSocket>());
        clients.back()->connectToHost(QStringLiteral("127.0.0.1"), port);
    }
    // Runs the event loop for 300 ms so that the connects and the failing accept happen while the
    // limit is still low.
    QTest::qWait(300);
    // Restoring the limit is what lets the listener get descriptors again. The rest of the test
    // then checks that it actually resumes accepting.
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_THAT(stderrLines.lines(), testing::Contains(StartsWith("TLS listener error: ")));

    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // This handshake can only finish if the listener accepts again after the descriptor error.
    const auto client = startClient(port, configuration);
    EXPECT_TRUE(waitUntil([&] { return client->isEncrypted(); }))
        << client->errorString().toStdString();
}

// Stop on a server that was never started must complete.
TEST(TlsServerStopTest, StopBeforeStartDoesNothing) {
    ProtectedStore store;
    CertificateManager identity(store);
    AdmissionControl admission;
    TlsServer server(identity, admission);
    test::waitFor(server.stop());
}

TEST(TlsServerIdentityTest, AnIdentityTheTlsLayerRejectsFailsTheStart) {
    ProtectedStore store;
    // An unusable certificate and key are written to the store before the manager loads, and start
    // is then expected to throw Error instead of listening.
    test::waitFor(store.write("com.zandivo.server-cert-pem",
                              "-----BEGIN CERTIFICATE-----\nAAECAw==\n-----END CERTIFICATE-----"));
    test::waitFor(store.write("com.zandivo.server-key-pem", "not a key"));
    CertificateManager identity(store);
    test::waitFor(identity.loadOrCreate());
    AdmissionControl admission;
    TlsServer server(identity, admission);
    EXPECT_THROW(test::waitFor(server.start([](Connection) {})), Error);
}

} // namespace
} // namespace zandivo

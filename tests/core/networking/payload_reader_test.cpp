/*
 * Tests PayloadReader over a real loopback TCP connection. A server-side peer socket writes framed
 * bytes, and the reader reads them from the client-side QSslSocket. readToEnd drives the reader
 * the way a session does: it calls waitForNext, then take, and collects payloads or error text
 * until waitForNext yields false. The cases cover frames split across writes, bytes that arrive
 * before the reader exists, an oversized header, three ways of interrupting a pending wait, a
 * cancelled reader, and a failed TLS handshake.
 */
#include "core/networking/payload_reader.h"

#include <QCoroTask>
#include <QCoroTimer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <chrono>
#include <functional>
#include <gmock/gmock.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zandivo {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::IsEmpty;

// What readToEnd gathered: the payloads in the order they were taken, and the text of the last
// Error thrown by take, if any.
struct Outcome {
    std::vector<std::string> payloads;
    std::optional<std::string> error;
};

// Reads the stream to its end, as a session does.
QCoro::Task<Outcome> readToEnd(PayloadReader& reader) {
    Outcome outcome;
    while (true) {
        // An error from take does not leave the loop, so a failing stream only ends because the
        // next waitForNext returns false; the oversized-header case expects exactly that.
        const bool hasNext = co_await reader.waitForNext();
        if (!hasNext)
            break;
        try {
            const ZandivoFramer::Payload payload = reader.take();
            outcome.payloads.emplace_back(payload.bytes());
        } catch (const Error& e) {
            outcome.error = e.what();
        }
    }
    co_return outcome;
}

// The peer sends each piece on its own, with a pause between, and closes when asked.
QCoro::Task<> sendInPieces(QTcpSocket& peer, std::vector<QByteArray> pieces, bool closeAfter) {
    for (const QByteArray& piece : pieces) {
        peer.write(piece);
        // Each pause lets the piece arrive on its own, so the reader sees frames split at
        // arbitrary byte boundaries.
        co_await QCoro::sleepFor(20ms);
    }
    if (closeAfter)
        peer.disconnectFromHost();
}

QByteArray frame(const char* text) {
    return ZandivoFramer::frame(text);
}

// A real TCP connection on loopback: the reader reads the client side, a QSslSocket.
class PayloadReaderTest : public testing::Test {
protected:
    // Listens on loopback, connects the client (with TLS when asked), and blocks until both sides
    // have the connection; peer is the server's accepted socket and always speaks plain TCP.
    void connect(bool encrypted) {
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
        if (encrypted) {
            client->connectToHostEncrypted("127.0.0.1", server.serverPort());
        } else {
            client->connectToHost(QHostAddress::LocalHost, server.serverPort());
        }
        ASSERT_TRUE(client->waitForConnected(5000));
        ASSERT_TRUE(server.waitForNewConnection(5000));
        peer = server.nextPendingConnection();
    }
    void SetUp() override { connect(false); }

    QTcpServer server;
    // The client is parented to the server, so Qt deletes it along with the server unless the
    // SocketDestroyed case has already deleted it.
    QSslSocket* client = new QSslSocket(&server);
    QTcpSocket* peer = nullptr;
};

TEST_F(PayloadReaderTest, DeliversFramesArrivingInPiecesAndEndsWhenThePeerCloses) {
    PayloadReader reader(*client);
    const QByteArray three = frame("three");
    // Piece one holds 2 bytes of the "one" frame. Piece two completes it, adds all of "two" and 5
    // bytes of "three". Piece three completes "three" and adds 6 bytes of a "truncated" frame
    // before the close. The expected outcome shows a partial frame at the close yields neither a
    // payload nor an error.
    sendInPieces(*peer,
                 {frame("one").first(2), frame("one").sliced(2) + frame("two") + three.first(5),
                  three.sliced(5) + frame("truncated").first(6)},
                 true);
    const Outcome outcome = QCoro::waitFor(readToEnd(reader));
    EXPECT_THAT(outcome.payloads, ElementsAre("one", "two", "three"));
    EXPECT_EQ(outcome.error, std::nullopt);
}

TEST_F(PayloadReaderTest, ReadsWhatThePeerSentBeforeClosing) {
    peer->write(frame("a") + frame("b"));
    peer->disconnectFromHost();
    // The pause lets both the frames and the close reach the client before the reader is built, so
    // the reader must start from bytes already buffered.
    QCoro::waitFor(QCoro::sleepFor(100ms));
    PayloadReader reader(*client);
    const Outcome outcome = QCoro::waitFor(readToEnd(reader));
    EXPECT_THAT(outcome.payloads, ElementsAre("a", "b"));
    EXPECT_EQ(outcome.error, std::nullopt);
}

TEST_F(PayloadReaderTest, OversizedHeaderFailsWithoutWaitingForThePayload) {
    PayloadReader reader(*client);
    // According to the expected message, the appended header announces 1048577 bytes, one past the
    // 1048576 maximum; no payload bytes follow it.
    peer->write(frame("ok") + QByteArray::fromHex("00100001"));
    // The peer stays connected: the stream ends with the error alone.
    const Outcome outcome = QCoro::waitFor(readToEnd(reader));
    EXPECT_THAT(outcome.payloads, ElementsAre("ok"));
    EXPECT_EQ(outcome.error, "Frame payload too large: 1048577 bytes (max 1048576)");
}

struct Interruption {
    const char* name;
    // The socket pointer is passed by reference, so a case can delete the socket and leave the
    // fixture's pointer null.
    std::function<void(QSslSocket*&, PayloadReader&)> interrupt;
};

void PrintTo(const Interruption& interruption, std::ostream* os) {
    *os << interruption.name;
}

class PayloadReaderInterruption : public PayloadReaderTest,
                                  public testing::WithParamInterface<Interruption> {};

TEST_P(PayloadReaderInterruption, EndsAPendingWait) {
    auto reader = std::make_unique<PayloadReader>(*client);
    // After 50 ms, with the reader waiting and no data sent, the chosen interruption runs. Each
    // case must end the wait cleanly: no payloads and no error.
    QTimer::singleShot(50ms, [&] { GetParam().interrupt(client, *reader); });
    const Outcome outcome = QCoro::waitFor(readToEnd(*reader));
    EXPECT_THAT(outcome.payloads, IsEmpty());
    EXPECT_EQ(outcome.error, std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Interruptions, PayloadReaderInterruption,
    testing::Values(
        Interruption{"Cancelled", [](QSslSocket*&, PayloadReader& reader) { reader.cancel(); }},
        Interruption{"SocketAborted", [](QSslSocket*& socket, PayloadReader&) { socket->abort(); }},
        Interruption{"SocketDestroyed",
                     [](QSslSocket*& socket, PayloadReader&) {
                         delete socket;
                         socket = nullptr;
                     }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PayloadReaderTest, CancelledReaderNoLongerReadsTheSocket) {
    PayloadReader reader(*client);
    // The cancel comes before any data is sent.
    reader.cancel();
    const QByteArray sent = frame("late");
    peer->write(sent);
    peer->flush();
    // This makes sure the frame has reached the client's socket before the reader is asked again.
    ASSERT_TRUE(client->waitForReadyRead(5000));
    const bool hasNext = QCoro::waitFor(reader.waitForNext());
    EXPECT_FALSE(hasNext);
    // Every sent byte is still unread in the socket, so the cancelled reader consumed nothing.
    EXPECT_EQ(client->bytesAvailable(), sent.size());
}

class PayloadReaderTlsTest : public PayloadReaderTest {
protected:
    void SetUp() override { connect(true); }
};

TEST_F(PayloadReaderTlsTest, TlsFailureIsPassedOnWithTheSocketsText) {
    PayloadReader reader(*client);
    // The peer answers the TLS handshake with plain HTTP text, so the handshake fails.
    peer->write("HTTP/1.1 400 Bad Request\r\n\r\n");
    const Outcome outcome = QCoro::waitFor(readToEnd(reader));
    EXPECT_THAT(outcome.payloads, IsEmpty());
    ASSERT_TRUE(outcome.error.has_value());
    // The error text is the socket's own errorString, and the failure is not reported as a remote
    // close.
    EXPECT_EQ(*outcome.error, client->errorString().toStdString());
    EXPECT_NE(client->error(), QAbstractSocket::RemoteHostClosedError);
}

} // namespace
} // namespace zandivo

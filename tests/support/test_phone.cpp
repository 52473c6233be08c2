/*
 * Drives a TLS client socket against the server under test: the constructor binds the chosen
 * loopback address, optionally shrinks the socket buffers, and waits until encryption is up.
 * Outgoing payloads are wrapped by ZandivoFramer::frame, while incoming bytes go into a Deframer
 * and one finished payload at a time is parked in _pending, where hears leaves it and next takes
 * it.
 */
#include "support/test_phone.h"

#include <QCryptographicHash>
#include <QSslConfiguration>
#include <gtest/gtest.h>
#include <sys/socket.h>

namespace zandivo::test {

TestPhone::TestPhone(quint16 port, const QString& fromAddress, bool smallSocketBuffers) {
    QSslConfiguration configuration = socket.sslConfiguration();
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket.setSslConfiguration(configuration);
    // Binding before connecting makes the server see this address as the phone's.
    EXPECT_TRUE(socket.bind(QHostAddress(fromAddress))) << socket.errorString().toStdString();
    if (smallSocketBuffers) {
        // Before connecting, so that the window the phone offers is small from the start.
        const int size = 1;
        for (const int option : {SO_RCVBUF, SO_SNDBUF})
            setsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, option, &size,
                       sizeof size);
    }
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    EXPECT_TRUE(eventually([&] { return socket.isEncrypted(); }))
        << socket.errorString().toStdString();
}

void TestPhone::send(const std::string& payload) {
    socket.write(ZandivoFramer::frame(QByteArray::fromStdString(payload)));
}

void TestPhone::sendRaw(const QByteArray& bytes) {
    socket.write(bytes);
}

void TestPhone::handshake(const std::string& name, const std::string& id,
                          std::optional<QByteArray> fingerprint, const std::string& hostName) {
    std::string text = R"({"deviceName":")" + name + R"(","deviceID":")" + id +
                       R"(","hostName":")" + hostName + '"';
    if (fingerprint)
        text += R"(,"pinnedCertFingerprint":")" + fingerprint->toBase64().toStdString() + '"';
    send(text + "}");
}

bool TestPhone::hears(std::chrono::milliseconds limit) {
    return eventually(
        [&] {
            if (_pending)
                return true;
            // Any frame already buffered is taken before reading more, since one readAll can carry
            // several frames; with nothing left to read, a disconnected socket counts as heard so
            // callers stop waiting.
            while (true) {
                if (auto ready = _deframer.next()) {
                    _pending = std::string(ready->bytes());
                    return true;
                }
                if (socket.bytesAvailable() == 0)
                    return socket.state() == QAbstractSocket::UnconnectedState;
                _deframer.feed(socket.readAll());
            }
        },
        limit);
}

std::optional<std::string> TestPhone::next() {
    EXPECT_TRUE(hears(std::chrono::seconds(5))) << "no frame and no close within the time limit";
    // exchange empties _pending, so each payload is returned once; after a close it is empty and
    // next yields nothing.
    return std::exchange(_pending, std::nullopt);
}

bool TestPhone::closedByServer(std::chrono::milliseconds limit) {
    return eventually([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, limit);
}

QByteArray TestPhone::serverFingerprint() const {
    // SHA-256 of the certificate's DER form, the same form handshake sends in base64.
    return QCryptographicHash::hash(socket.peerCertificate().toDer(), QCryptographicHash::Sha256);
}

} // namespace zandivo::test

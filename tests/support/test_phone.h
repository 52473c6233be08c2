#pragma once

#include "core/networking/zandivo_framer.h"
#include "support/eventually.h"

#include <QByteArray>
#include <QSslSocket>
#include <chrono>
#include <optional>
#include <string>

namespace zandivo::test {

// A phone on loopback: a real TLS client that checks no certificate, reading whole frames.
// It may speak from any loopback address (127.0.0.0/8), as phones on a LAN have their own,
// and over socket buffers as small as the system allows, as a phone on a slow network has.
class TestPhone {
public:
    explicit TestPhone(quint16 port, const QString& fromAddress = QStringLiteral("127.0.0.1"),
                       bool smallSocketBuffers = false);

    void send(const std::string& payload);
    void sendRaw(const QByteArray& bytes);
    void handshake(const std::string& name, const std::string& id,
                   std::optional<QByteArray> fingerprint = {},
                   const std::string& hostName = "phone.local");

    // The next payload; nothing once the server has closed the connection.
    std::optional<std::string> next();
    // Whether a payload arrives, or the server closes, within the time given.
    bool hears(std::chrono::milliseconds limit);
    bool closedByServer(std::chrono::milliseconds limit = std::chrono::seconds(5));

    QByteArray serverFingerprint() const;

    QSslSocket socket;

private:
    ZandivoFramer::Deframer _deframer;
    std::optional<std::string> _pending;
};

} // namespace zandivo::test

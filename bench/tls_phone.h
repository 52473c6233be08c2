// A phone for the load clients, written on OpenSSL directly so that the client is not what is
// measured: one blocking TLS connection on loopback, from any loopback address, speaking whole
// frames. Safe to use from many threads, one connection per thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <openssl/ssl.h>
#include <stdexcept>
#include <string>

namespace bench {

// The connection ended or failed.
struct Closed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string frame(const std::string& payload);
std::string base64(const std::string& bytes);
// The PIN the PC shows: the fingerprint's first eight bytes, big-endian, modulo 1000000.
std::string pinOf(const std::string& fingerprint);
// The handshake of a phone, with the pinned fingerprint when it has one.
std::string handshake(const std::string& deviceID, const std::string& name,
                      const std::string& fingerprint = {});

// A client context that checks no certificate, as the phone does with the PC's.
SSL_CTX* clientContext();
// The SHA-256 of the certificate the other side of `ssl` presented.
std::string peerFingerprint(SSL* ssl);
// Takes the first whole frame's payload off the front of `buffer`, if one is there.
std::optional<std::string> takeFrame(std::string& buffer);
// The resident memory of process `pid`, in KiB.
long residentKiB(long pid);

class TlsPhone {
public:
    // Connects from `from` (a loopback address) and completes TLS; Closed when either fails.
    TlsPhone(SSL_CTX* context, std::uint16_t port, const std::string& from = "127.0.0.1");
    ~TlsPhone();
    TlsPhone(const TlsPhone&) = delete;
    TlsPhone& operator=(const TlsPhone&) = delete;

    // The SHA-256 of the PC's certificate.
    std::string fingerprint() const;

    // Closed when the PC has closed the connection.
    void send(const std::string& bytes);
    // The next payload; nothing when none arrives in time; Closed when the PC closes.
    std::optional<std::string> receive(std::chrono::milliseconds timeout);
    // Waits until the PC closes the connection, for the time given at most; whether it did.
    bool closedWithin(std::chrono::milliseconds timeout);
    // Gives up sending after this long, so that a flood stops once nobody reads.
    void setSendTimeout(std::chrono::milliseconds timeout);

private:
    int _fd = -1;
    SSL* _ssl = nullptr;
    std::string _buffer;
};

// A new phone paired as with a user at the PC: the PIN, then Alt+A in the window of the
// program `pid` (through xdotool, on the display in DISPLAY). Other requests may hold older
// cards on the screen, so the user keeps allowing the oldest until this one is in; `presses`
// counts how often.
std::unique_ptr<TlsPhone> pair(SSL_CTX* context, std::uint16_t port, long pid,
                               const std::string& deviceID, int* presses = nullptr);
// A trusted phone coming back with the fingerprint it pinned; Closed unless approved.
std::unique_ptr<TlsPhone> reconnect(SSL_CTX* context, std::uint16_t port,
                                    const std::string& deviceID, const std::string& fingerprint);

} // namespace bench

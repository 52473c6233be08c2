/*
 * Blocking TLS test clients and their helpers for the benchmarks: length-prefixed framing, the PIN
 * derived from a certificate digest, handshake JSON, and pairing by pressing Alt+A through
 * xdotool. A TlsPhone owns one socket and one SSL session. Its receive appends decrypted bytes to
 * _buffer and hands back whole frames through takeFrame, with SO_RCVTIMEO acting as the wait
 * limit. pair and reconnect build phones and drive the protocol: the handshake frame, then either
 * the challenge, PIN and approval, or a direct approval. Connection failures surface as Closed.
 */
#include "tls_phone.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

namespace bench {
namespace {

// Splits milliseconds into whole seconds and microseconds. For example, 1500 ms becomes 1 s and
// 500000 µs.
timeval toTimeval(std::chrono::milliseconds timeout) {
    return {static_cast<time_t>(timeout.count() / 1000),
            static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
}

} // namespace

// A 4-byte big-endian length, then the payload. A 20-byte payload gets the header 00 00 00 14.
std::string frame(const std::string& payload) {
    const auto n = static_cast<std::uint32_t>(payload.size());
    return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                       static_cast<char>(n >> 8), static_cast<char>(n)} +
           payload;
}

std::string base64(const std::string& bytes) {
    // Four characters per three bytes, rounded up, plus one for the NUL that EVP_EncodeBlock
    // writes. A 32-byte digest needs 44 + 1 characters and is cut to the 44 returned.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                       reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// Needs at least eight bytes in the fingerprint.
std::string pinOf(const std::string& fingerprint) {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value = (value << 8) | static_cast<unsigned char>(fingerprint[static_cast<std::size_t>(i)]);
    char digits[7];
    // Pads with zeros to six digits, so 42 becomes "000042". Seven characters leave room for the
    // NUL.
    std::snprintf(digits, sizeof digits, "%06llu",
                  static_cast<unsigned long long>(value % 1000000));
    return digits;
}

std::string handshake(const std::string& deviceID, const std::string& name,
                      const std::string& fingerprint) {
    // The values are inserted as they are, so they must need no JSON escaping.
    std::string text = R"({"deviceName":")" + name + R"(","deviceID":")" + deviceID +
                       R"(","hostName":"load.local")";
    if (!fingerprint.empty())
        text += R"(,"pinnedCertFingerprint":")" + base64(fingerprint) + '"';
    return text + "}";
}

SSL_CTX* clientContext() {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
    return context;
}

TlsPhone::TlsPhone(SSL_CTX* context, std::uint16_t port, const std::string& from) {
    _fd = socket(AF_INET, SOCK_STREAM, 0);
    if (_fd < 0)
        throw Closed("no socket");
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A handshake that the PC drops or never finishes must not hang the client.
    const timeval limit = toTimeval(std::chrono::seconds(15));
    // Set before SSL_connect, so the blocking handshake's reads also time out.
    setsockopt(_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const int on = 1;
    setsockopt(_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (bind(_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        connect(_fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        close(_fd);
        throw Closed("connection refused");
    }
    _ssl = SSL_new(context);
    SSL_set_fd(_ssl, _fd);
    // A constructor that throws never runs the destructor, so the SSL session and the socket are
    // released here by hand.
    if (SSL_connect(_ssl) != 1) {
        SSL_free(_ssl);
        close(_fd);
        throw Closed("cut off during TLS");
    }
}

TlsPhone::~TlsPhone() {
    SSL_free(_ssl);
    close(_fd);
}

std::string TlsPhone::fingerprint() const {
    return peerFingerprint(_ssl);
}

void TlsPhone::send(const std::string& bytes) {
    if (SSL_write(_ssl, bytes.data(), static_cast<int>(bytes.size())) <= 0)
        throw Closed("write failed");
}

std::optional<std::string> TlsPhone::receive(std::chrono::milliseconds timeout) {
    const timeval limit = toTimeval(timeout);
    // The limit applies to each SSL_read, not to the whole call. A stream of partial frames can
    // therefore keep it waiting longer.
    setsockopt(_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    while (true) {
        // The buffer is checked first because one read may have delivered several frames.
        if (auto payload = takeFrame(_buffer))
            return payload;
        char chunk[16384];
        const int read = SSL_read(_ssl, chunk, sizeof chunk);
        if (read > 0) {
            _buffer.append(chunk, static_cast<std::size_t>(read));
            continue;
        }
        // A receive timeout on the blocking socket, as OpenSSL reports it.
        const int error = SSL_get_error(_ssl, read);
        if (error == SSL_ERROR_WANT_READ ||
            (error == SSL_ERROR_SYSCALL && (errno == EAGAIN || errno == EWOULDBLOCK)))
            return std::nullopt;
        throw Closed("the PC closed the connection");
    }
}

bool TlsPhone::closedWithin(std::chrono::milliseconds timeout) {
    try {
        // Discards payloads until one wait yields nothing, which returns false, or the PC closes,
        // which returns true. Each receive restarts the wait.
        while (receive(timeout)) {
        }
        return false;
    } catch (const Closed&) {
        return true;
    }
}

void TlsPhone::setSendTimeout(std::chrono::milliseconds timeout) {
    const timeval limit = toTimeval(timeout);
    // A blocking SSL_write that exceeds this fails, and send then throws Closed.
    setsockopt(_fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

namespace {

const std::string kApproved = R"({"type":"approved"})";

void allowOnPc(long pid) {
    // Targets the visible window of process pid whose title is exactly Zandivo. --sync waits for
    // the focus before the key press.
    const std::string command = "xdotool search --onlyvisible --pid " + std::to_string(pid) +
                                " --name '^Zandivo$' windowfocus --sync key alt+a >/dev/null 2>&1";
    // A failure is only reported, and the caller simply presses again.
    if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "xdotool could not press Alt+A in the program's window\n");
}

} // namespace

std::unique_ptr<TlsPhone> pair(SSL_CTX* context, std::uint16_t port, long pid,
                               const std::string& deviceID, int* presses) {
    using namespace std::chrono_literals;
    // Up to 10 connections, each allowing at most 100 presses about 300 ms apart.
    for (int connection = 0; connection < 10; ++connection) {
        try {
            auto phone = std::make_unique<TlsPhone>(context, port);
            phone->send(frame(handshake(deviceID, deviceID)));
            const auto challenge = phone->receive(10s);
            // Without a challenge this connection is given up; the phone is destroyed and the next
            // one connects.
            if (!challenge || challenge->find("challenge") == std::string::npos)
                continue;
            // The PIN comes from the PC's certificate, just as the PC computes the one it shows.
            phone->send(frame(R"({"pin":")" + pinOf(phone->fingerprint()) + R"("})"));
            for (int press = 0; press < 100; ++press) {
                allowOnPc(pid);
                if (presses)
                    ++*presses;
                // No answer within 300 ms means the press allowed an older card, so it presses
                // again. Any answer other than approval abandons this connection.
                if (const auto answer = phone->receive(300ms)) {
                    if (*answer == kApproved)
                        return phone;
                    break;
                }
            }
        } catch (const Closed&) {
            // Closed to make room before its request was on the screen: connect again.
        }
    }
    throw std::runtime_error("could not pair " + deviceID);
}

std::unique_ptr<TlsPhone> reconnect(SSL_CTX* context, std::uint16_t port,
                                    const std::string& deviceID, const std::string& fingerprint) {
    using namespace std::chrono_literals;
    auto phone = std::make_unique<TlsPhone>(context, port);
    phone->send(frame(handshake(deviceID, deviceID, fingerprint)));
    const auto answer = phone->receive(10s);
    // A missing answer never equals kApproved, so silence also throws.
    if (answer != kApproved)
        throw Closed("not approved: " + answer.value_or("nothing"));
    return phone;
}

std::string peerFingerprint(SSL* ssl) {
    // The get1 variant returns a counted reference, which is released below.
    X509* certificate = SSL_get1_peer_certificate(ssl);
    unsigned char digest[32];
    unsigned int length = 0;
    X509_digest(certificate, EVP_sha256(), digest, &length);
    X509_free(certificate);
    return std::string(reinterpret_cast<char*>(digest), length);
}

// Example: with 00 00 00 02 'o' 'k' 'x' in the buffer, this returns "ok" and leaves "x".
std::optional<std::string> takeFrame(std::string& buffer) {
    if (buffer.size() < 4)
        return std::nullopt;
    const auto* header = reinterpret_cast<const unsigned char*>(buffer.data());
    const std::size_t size = (std::size_t{header[0]} << 24) | (std::size_t{header[1]} << 16) |
                             (std::size_t{header[2]} << 8) | header[3];
    if (buffer.size() < 4 + size)
        return std::nullopt;
    std::string payload = buffer.substr(4, size);
    buffer.erase(0, 4 + size);
    return payload;
}

long residentKiB(long pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    throw std::runtime_error("no VmRSS for pid " + std::to_string(pid));
}

} // namespace bench

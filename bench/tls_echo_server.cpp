// The yardstick for the session benchmarks: the least a TLS server can do per frame.
// One thread, epoll, non-blocking OpenSSL; every complete incoming frame is answered with the
// same fixed frame, the 20-byte success result. Prints its port on standard output.

#include <arpa/inet.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <string>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>

namespace {

// Prints what failed along with OpenSSL's queued errors, then ends the process with status 1. It
// is used only for setup steps that cannot go on without their result.
[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "tls_echo_server: %s\n", what);
    ERR_print_errors_fp(stderr);
    std::exit(1);
}

// A throwaway self-signed RSA-2048 identity, like the program's.
SSL_CTX* serverContext() {
    // The context takes its own references to the key and the certificate, so the local ones are
    // released at the end of this function.
    EVP_PKEY* key = EVP_RSA_gen(2048);
    X509* certificate = X509_new();
    if (!key || !certificate)
        fail("cannot make a key");
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
    // Valid from now for 86400 seconds, one day. The load clients use a context that checks no
    // certificate, so only its form matters.
    X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("echo"), -1, -1, 0);
    // Issuer and subject are the same name, which makes the certificate self-signed.
    X509_set_issuer_name(certificate, name);
    if (!X509_sign(certificate, key, EVP_sha256()))
        fail("cannot sign");
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (!context || SSL_CTX_use_certificate(context, certificate) != 1 ||
        SSL_CTX_use_PrivateKey(context, key) != 1)
        fail("cannot set up TLS");
    X509_free(certificate);
    EVP_PKEY_free(key);
    return context;
}

void setNonBlocking(int fd) {
    // Without this, the draining SSL_read loop would block on an empty socket instead of returning
    // SSL_ERROR_WANT_READ.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Built once at start: a 4-byte big-endian length, then the payload. The 20-byte payload gets the
// header 00 00 00 14, making a 24-byte frame.
const std::string kAnswer = [] {
    const std::string payload = R"({"status":"success"})";
    const auto n = static_cast<std::uint32_t>(payload.size());
    std::string frame{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                      static_cast<char>(n >> 8), static_cast<char>(n)};
    return frame + payload;
}();

// Per connection: its TLS session, plus received bytes that do not yet make a whole frame.
struct Client {
    SSL* ssl;
    std::string pending;
};

} // namespace

int main() {
    SSL_CTX* context = serverContext();
    // The port stays 0 from the zeroed address, so bind takes a free port that the kernel chooses.
    // getsockname then reads that port back.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener, SOMAXCONN) != 0)
        fail("cannot listen");
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    // The flush is needed because a parent reading through a pipe gets fully buffered output.
    // Without it, the port would not arrive before the first client.
    std::printf("%u\n", ntohs(address.sin_port));
    std::fflush(stdout);

    const int poller = epoll_create1(0);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = listener;
    epoll_ctl(poller, EPOLL_CTL_ADD, listener, &event);
    std::unordered_map<int, Client> clients;
    // Frees the TLS session before closing its descriptor and forgets the client.
    const auto drop = [&](int fd) {
        SSL_free(clients[fd].ssl);
        clients.erase(fd);
        close(fd);
    };

    epoll_event ready[256];
    char buffer[16384];
    while (true) {
        // A timeout of -1 waits without limit. Each wait takes up to 256 ready descriptors.
        const int count = epoll_wait(poller, ready, 256, -1);
        for (int i = 0; i < count; ++i) {
            const int fd = ready[i].data.fd;
            if (fd == listener) {
                // One accept per wakeup. The listener is level-triggered, so connections still
                // queued report ready again.
                const int accepted = accept(listener, nullptr, nullptr);
                if (accepted < 0)
                    continue;
                const int on = 1;
                setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                setNonBlocking(accepted);
                SSL* ssl = SSL_new(context);
                SSL_set_fd(ssl, accepted);
                // The handshake then runs inside the first SSL_read calls on this connection.
                SSL_set_accept_state(ssl);
                clients[accepted] = Client{ssl, {}};
                event.events = EPOLLIN;
                event.data.fd = accepted;
                epoll_ctl(poller, EPOLL_CTL_ADD, accepted, &event);
                continue;
            }
            Client& client = clients[fd];
            bool gone = false;
            // Reads until OpenSSL wants more I/O. Any other result, including a clean TLS close,
            // marks the client gone, but bytes already read are still answered before the drop.
            while (true) {
                const int read = SSL_read(client.ssl, buffer, sizeof buffer);
                if (read > 0) {
                    client.pending.append(buffer, static_cast<std::size_t>(read));
                    continue;
                }
                const int error = SSL_get_error(client.ssl, read);
                gone = error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE;
                break;
            }
            std::size_t offset = 0;
            std::string answers;
            // Example: 30 pending bytes hold one 24-byte frame, then 6 bytes whose header
            // announces 10. The first pass moves offset to 24. The second finds 2 < 10 and stops,
            // leaving 6 bytes for the next read.
            while (client.pending.size() - offset >= 4) {
                const auto* header =
                    reinterpret_cast<const unsigned char*>(client.pending.data() + offset);
                const std::size_t size = (std::size_t{header[0]} << 24) |
                                         (std::size_t{header[1]} << 16) |
                                         (std::size_t{header[2]} << 8) | header[3];
                if (client.pending.size() - offset - 4 < size)
                    break;
                offset += 4 + size;
                answers += kAnswer;
            }
            // Erases once after the loop, rather than per frame.
            client.pending.erase(0, offset);
            // Small answers to a peer that reads them: the socket buffer takes them whole.
            if (!answers.empty() &&
                SSL_write(client.ssl, answers.data(), static_cast<int>(answers.size())) <= 0)
                gone = true;
            if (gone)
                drop(fd);
        }
    }
}

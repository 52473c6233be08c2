// Load client for the session layer: the real program against a bare OpenSSL echo server
// (tls_echo_server), both on loopback. Written on OpenSSL directly so that the client is not
// what is measured. Run through bench/session_load.sh, which runs the program under a private
// X server: every new phone is allowed in its window once.
//
//   session_load --zandivo-port P --zandivo-pid PID --echo-port Q [--idle N]
//
// Figures: "ping" round-trip time over one connection (p50, p99), aggregate "ping" throughput
// over 64 concurrent approved connections, and the program's resident memory per idle
// approved connection (1,000 of them, minus its idle RSS).

#include "tls_phone.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRoundTrips = 20000;
constexpr int kWarmUp = 1000;
constexpr int kConcurrent = 64;
constexpr auto kThroughputTime = std::chrono::seconds(3);

const std::string kPing = R"({"type":"ping"})";

using bench::frame;

const std::string kPingFrame = frame(kPing);

// One blocking TLS connection that checks no certificate, speaking whole frames.
class Connection {
public:
    Connection(SSL_CTX* context, std::uint16_t port) {
        _fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot connect to port " + std::to_string(port));
        const int on = 1;
        setsockopt(_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        _ssl = SSL_new(context);
        SSL_set_fd(_ssl, _fd);
        if (SSL_connect(_ssl) != 1)
            throw std::runtime_error("TLS handshake failed");
    }
    ~Connection() {
        SSL_shutdown(_ssl);
        SSL_free(_ssl);
        close(_fd);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    std::string fingerprint() const {
        X509* certificate = SSL_get1_peer_certificate(_ssl);
        unsigned char digest[32];
        unsigned int length = 0;
        X509_digest(certificate, EVP_sha256(), digest, &length);
        X509_free(certificate);
        return std::string(reinterpret_cast<char*>(digest), length);
    }

    void send(const std::string& bytes) {
        if (SSL_write(_ssl, bytes.data(), static_cast<int>(bytes.size())) <= 0)
            throw std::runtime_error("write failed");
    }

    std::string receive() {
        while (true) {
            if (auto payload = takeFrame())
                return *payload;
            char chunk[4096];
            const int read = SSL_read(_ssl, chunk, sizeof chunk);
            if (read <= 0)
                throw std::runtime_error("the server closed the connection");
            _buffer.append(chunk, static_cast<std::size_t>(read));
        }
    }

    // Non-blocking reading for the throughput run: everything that has arrived; false once closed.
    bool drain() {
        char chunk[16384];
        while (true) {
            const int read = SSL_read(_ssl, chunk, sizeof chunk);
            if (read > 0) {
                _buffer.append(chunk, static_cast<std::size_t>(read));
                continue;
            }
            return SSL_get_error(_ssl, read) == SSL_ERROR_WANT_READ;
        }
    }
    std::optional<std::string> takeFrame() {
        if (_buffer.size() < 4)
            return std::nullopt;
        const auto* header = reinterpret_cast<const unsigned char*>(_buffer.data());
        const std::size_t size = (std::size_t{header[0]} << 24) | (std::size_t{header[1]} << 16) |
                                 (std::size_t{header[2]} << 8) | header[3];
        if (_buffer.size() < 4 + size)
            return std::nullopt;
        std::string payload = _buffer.substr(4, size);
        _buffer.erase(0, 4 + size);
        return payload;
    }
    void setNonBlocking() { fcntl(_fd, F_SETFL, fcntl(_fd, F_GETFL) | O_NONBLOCK); }
    int fd() const { return _fd; }

private:
    int _fd = -1;
    SSL* _ssl = nullptr;
    std::string _buffer;
};

struct Server {
    const char* name;
    std::uint16_t port;
    bool approves; // the program wants a handshake first; the echo server answers anything
    long pid = 0;  // the program's, whose window allows new phones
};

// An approved connection, trusted with the pinned fingerprint. A device that the program does
// not know yet is paired first, as by a user at the PC (PIN and consent in the window).
std::unique_ptr<Connection> open(SSL_CTX* context, const Server& server,
                                 const std::string& deviceID) {
    auto connection = std::make_unique<Connection>(context, server.port);
    if (!server.approves)
        return connection;
    const std::string fingerprint = connection->fingerprint();
    const std::string handshake = frame(bench::handshake(deviceID, deviceID, fingerprint));
    connection->send(handshake);
    std::string answer = connection->receive();
    if (answer.find("challenge") != std::string::npos) {
        connection.reset();
        bench::pair(context, server.port, server.pid, deviceID);
        connection = std::make_unique<Connection>(context, server.port);
        connection->send(handshake);
        answer = connection->receive();
    }
    if (answer != R"({"type":"approved"})")
        throw std::runtime_error("not approved: " + answer);
    return connection;
}

struct Latency {
    double p50Us;
    double p99Us;
};

Latency roundTrips(SSL_CTX* context, const Server& server) {
    const auto connection = open(context, server, "latency");
    std::vector<double> samples;
    samples.reserve(kRoundTrips);
    for (int i = 0; i < kWarmUp + kRoundTrips; ++i) {
        const auto start = Clock::now();
        connection->send(kPingFrame);
        connection->receive();
        const auto elapsed =
            std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        if (i >= kWarmUp)
            samples.push_back(elapsed);
    }
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

// One ping in flight per connection, all connections at once, from one epoll loop.
double throughput(SSL_CTX* context, const Server& server) {
    std::vector<std::unique_ptr<Connection>> connections;
    for (int i = 0; i < kConcurrent; ++i)
        connections.push_back(open(context, server, "load-" + std::to_string(i)));
    const int poller = epoll_create1(0);
    for (std::size_t i = 0; i < connections.size(); ++i) {
        connections[i]->setNonBlocking();
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = i;
        epoll_ctl(poller, EPOLL_CTL_ADD, connections[i]->fd(), &event);
        connections[i]->send(kPingFrame);
    }
    long answered = 0;
    const auto start = Clock::now();
    epoll_event ready[kConcurrent];
    while (Clock::now() - start < kThroughputTime) {
        const int count = epoll_wait(poller, ready, kConcurrent, 1000);
        for (int i = 0; i < count; ++i) {
            Connection& connection = *connections[ready[i].data.u64];
            if (!connection.drain())
                throw std::runtime_error("a connection closed during the throughput run");
            while (connection.takeFrame()) {
                ++answered;
                connection.send(kPingFrame);
            }
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    close(poller);
    return static_cast<double>(answered) / seconds;
}

long residentKiB(long pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    throw std::runtime_error("no VmRSS for pid " + std::to_string(pid));
}

double kibPerIdleConnection(SSL_CTX* context, const Server& server, long pid, int count) {
    const long idle = residentKiB(pid);
    std::vector<std::unique_ptr<Connection>> connections;
    for (int i = 0; i < count; ++i)
        connections.push_back(open(context, server, "idle-" + std::to_string(i)));
    // The program has registered every connection once the last one is approved; give it a
    // moment to settle what it does after that.
    usleep(500000);
    const long holding = residentKiB(pid);
    std::printf("  RSS idle %ld KiB, with %d approved connections %ld KiB\n", idle, count, holding);
    return static_cast<double>(holding - idle) / count;
}

long argument(int argc, char** argv, const std::string& name,
              std::optional<long> fallback = std::nullopt) {
    for (int i = 1; i + 1 < argc; ++i)
        if (argv[i] == name)
            return std::stol(argv[i + 1]);
    if (fallback)
        return *fallback;
    std::fprintf(
        stderr,
        "usage: session_load --zandivo-port P --zandivo-pid PID --echo-port Q [--idle N]\n");
    std::exit(2);
}

} // namespace

int main(int argc, char** argv) {
    const long pid = argument(argc, argv, "--zandivo-pid");
    const Server zandivo{
        "zandivo", static_cast<std::uint16_t>(argument(argc, argv, "--zandivo-port")), true, pid};
    const Server echo{"echo server",
                      static_cast<std::uint16_t>(argument(argc, argv, "--echo-port")), false};
    const int idleConnections = static_cast<int>(argument(argc, argv, "--idle", 1000));

    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);

    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
    try {
        std::printf("memory (%d idle approved connections):\n", idleConnections);
        const double perConnection = kibPerIdleConnection(context, zandivo, pid, idleConnections);
        std::printf("  %.1f KiB per connection (target < 100)\n", perConnection);

        std::printf("ping round trip over one connection (%d round trips):\n", kRoundTrips);
        const Latency bare = roundTrips(context, echo);
        const Latency ours = roundTrips(context, zandivo);
        std::printf("  echo server p50 %.1f us, p99 %.1f us\n", bare.p50Us, bare.p99Us);
        std::printf("  zandivo     p50 %.1f us (%.2fx), p99 %.1f us (%.2fx) (target p50 <= 1.5x)\n",
                    ours.p50Us, ours.p50Us / bare.p50Us, ours.p99Us, ours.p99Us / bare.p99Us);

        std::printf("ping throughput over %d concurrent connections (%lld s each):\n", kConcurrent,
                    static_cast<long long>(kThroughputTime.count()));
        const double bareRate = throughput(context, echo);
        const double ourRate = throughput(context, zandivo);
        std::printf("  echo server %.0f pings/s\n", bareRate);
        std::printf("  zandivo     %.0f pings/s (%.2fx) (target >= 0.5x)\n", ourRate,
                    ourRate / bareRate);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "session_load: %s\n", e.what());
        ERR_print_errors_fp(stderr);
        return 1;
    }
    SSL_CTX_free(context);
    return 0;
}

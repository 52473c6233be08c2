// Load client for the session layer: the real program against a bare OpenSSL echo server
// (tls_echo_server), both on loopback. Written on OpenSSL directly so that the client is not
// what is measured. Run through bench/session_load.sh, which runs the program under a private
// X server: every new phone is allowed in its window once.
//
//   session_load --zandivo-port P --zandivo-pid PID --echo-port Q [--idle N]
//
// Figures, each against the echo server in the same run where it has a counterpart: the
// program's resident memory per idle approved connection (N of them, minus its idle RSS), the
// time for N trusted phones to connect one after the other (against N bare handshakes with one
// frame each), the "ping" round trip over one connection (p50), and the "ping" throughput over
// 64 concurrent approved connections.

#include "tls_phone.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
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
// The servers take turns this often for each figure of the round trips.
constexpr int kRounds = 5;
constexpr int kConcurrent = 64;
constexpr auto kThroughputTime = std::chrono::seconds(2);

const std::string kPing = R"({"type":"ping"})";

using bench::frame;
using bench::peerFingerprint;
using bench::residentKiB;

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

    std::string fingerprint() const { return peerFingerprint(_ssl); }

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
    std::optional<std::string> takeFrame() { return bench::takeFrame(_buffer); }
    void setNonBlocking(bool on) {
        const int flags = fcntl(_fd, F_GETFL);
        fcntl(_fd, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK);
    }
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

// One line of the report: our figure, the reference's from the same run, their ratio, and the
// target for it.
void report(const char* figure, double ours, double reference, const char* unit,
            const char* target) {
    std::printf("%-46s %10.1f %-5s %10.1f %-5s %6.2fx   target %s\n", figure, ours, unit, reference,
                unit, ours / reference, target);
    std::fflush(stdout);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The p50 of the round trips over one open connection, in microseconds.
double roundTripP50(Connection& connection, int count) {
    std::vector<double> samples;
    samples.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        connection.send(kPingFrame);
        connection.receive();
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return median(std::move(samples));
}

// Single rounds are noisy on a shared machine: the two servers take turns, and the figure is
// the median of the rounds' ratios (and of each server's p50s).
void roundTrips(SSL_CTX* context, const Server& ours, const Server& reference) {
    const auto mine = open(context, ours, "latency");
    const auto theirs = open(context, reference, "latency");
    roundTripP50(*mine, kWarmUp);
    roundTripP50(*theirs, kWarmUp);
    std::vector<double> ourP50s, referenceP50s, ratios;
    for (int round = 0; round < kRounds; ++round) {
        referenceP50s.push_back(roundTripP50(*theirs, kRoundTrips / kRounds));
        ourP50s.push_back(roundTripP50(*mine, kRoundTrips / kRounds));
        ratios.push_back(ourP50s.back() / referenceP50s.back());
    }
    std::printf("  ping p50 per round (us):");
    for (std::size_t round = 0; round < ratios.size(); ++round)
        std::printf(" %.1f/%.1f", ourP50s[round], referenceP50s[round]);
    std::printf("\n");
    const double referenceP50 = median(referenceP50s);
    report("ping round trip p50, one phone", median(ratios) * referenceP50, referenceP50, "us",
           "<= 1.15x");
}

// One ping in flight per connection, all connections at once, from one epoll loop; pings
// answered per second.
double pingsPerSecond(std::vector<std::unique_ptr<Connection>>& connections,
                      std::chrono::seconds duration) {
    const int poller = epoll_create1(0);
    for (std::size_t i = 0; i < connections.size(); ++i) {
        connections[i]->setNonBlocking(true);
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = i;
        epoll_ctl(poller, EPOLL_CTL_ADD, connections[i]->fd(), &event);
        connections[i]->send(kPingFrame);
    }
    long answered = 0;
    long inFlight = static_cast<long>(connections.size());
    const auto start = Clock::now();
    epoll_event ready[kConcurrent];
    // Every connection ends the run with its answer in, so that the next run starts clean.
    while (Clock::now() - start < duration || inFlight > 0) {
        const bool more = Clock::now() - start < duration;
        const int count = epoll_wait(poller, ready, kConcurrent, 1000);
        for (int i = 0; i < count; ++i) {
            Connection& connection = *connections[ready[i].data.u64];
            if (!connection.drain())
                throw std::runtime_error("a connection closed during the throughput run");
            while (connection.takeFrame()) {
                --inFlight;
                if (!more)
                    continue;
                ++answered;
                ++inFlight;
                connection.send(kPingFrame);
            }
        }
    }
    const double seconds = std::chrono::duration<double>(duration).count();
    close(poller);
    for (auto& connection : connections)
        connection->setNonBlocking(false);
    return static_cast<double>(answered) / seconds;
}

void throughput(SSL_CTX* context, const Server& ours, const Server& reference) {
    std::vector<std::unique_ptr<Connection>> mine, theirs;
    for (int i = 0; i < kConcurrent; ++i) {
        mine.push_back(open(context, ours, "load-" + std::to_string(i)));
        theirs.push_back(open(context, reference, "load-" + std::to_string(i)));
    }
    std::vector<double> ourRates, referenceRates, ratios;
    for (int round = 0; round < kRounds; ++round) {
        referenceRates.push_back(pingsPerSecond(theirs, kThroughputTime));
        ourRates.push_back(pingsPerSecond(mine, kThroughputTime));
        ratios.push_back(ourRates.back() / referenceRates.back());
    }
    const double referenceRate = median(referenceRates);
    report("pings per second, 64 phones", median(ratios) * referenceRate, referenceRate, "/s",
           ">= 0.8x");
}

// Sequential connections, each until the first answer: the program's approval of a trusted
// phone against the echo server's answer to its first frame; seconds for all of them.
double connectAll(SSL_CTX* context, const Server& server, const std::vector<std::string>& ids) {
    std::vector<std::unique_ptr<Connection>> connections;
    connections.reserve(ids.size());
    const auto start = Clock::now();
    for (const std::string& id : ids) {
        connections.push_back(open(context, server, id));
        if (!server.approves) {
            connections.back()->send(kPingFrame);
            connections.back()->receive();
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    connections.clear();
    // Let the servers see the connections go before the next figure.
    usleep(500000);
    return seconds;
}

// Unmaps the program's window: nothing is drawn from then on.
void closeWindow(long pid) {
    const std::string command = "xdotool search --onlyvisible --pid " + std::to_string(pid) +
                                " --name '^Zandivo$' windowunmap --sync >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("cannot close the program's window");
    std::printf("  (the window is closed from here on)\n");
}

// Pairs the phones (as a user would, once each) and keeps them connected and idle.
void idleConnections(SSL_CTX* context, const Server& server, long pid,
                     const std::vector<std::string>& ids) {
    const long idle = residentKiB(pid);
    std::vector<std::unique_ptr<Connection>> connections;
    for (const std::string& id : ids)
        connections.push_back(open(context, server, id));
    // The program has registered every connection once the last one is approved; give it a
    // moment to settle what it does after that.
    usleep(500000);
    const long holding = residentKiB(pid);
    std::printf("  RSS idle %ld KiB, with %zu approved connections %ld KiB\n", idle, ids.size(),
                holding);
    const double perConnection =
        static_cast<double>(holding - idle) / static_cast<double>(ids.size());
    std::printf("%-46s %10.1f %-5s %10s %-5s %7s   target %s\n", "memory per idle approved phone",
                perConnection, "KiB", "", "", "", "<= 64 KiB");
    connections.clear();
    usleep(500000);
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
    const int idlePhones = static_cast<int>(argument(argc, argv, "--idle", 1000));

    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);

    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
    std::vector<std::string> phones;
    for (int i = 0; i < idlePhones; ++i)
        phones.push_back("idle-" + std::to_string(i));
    try {
        idleConnections(context, zandivo, pid, phones);
        // Every phone of the later figures is paired now, while the window is open for it; then
        // the window goes, as it usually is while phones come and go (it would redraw its lists
        // for every one of them).
        open(context, zandivo, "latency");
        for (int i = 0; i < kConcurrent; ++i)
            open(context, zandivo, "load-" + std::to_string(i));
        closeWindow(pid);
        const double bareSeconds = connectAll(context, echo, phones);
        const double ourSeconds = connectAll(context, zandivo, phones);
        report(("trusted phones connecting, " + std::to_string(idlePhones)).c_str(), ourSeconds,
               bareSeconds, "s", "<= 1.5x");
        roundTrips(context, zandivo, echo);
        throughput(context, zandivo, echo);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "session_load: %s\n", e.what());
        ERR_print_errors_fp(stderr);
        return 1;
    }
    SSL_CTX_free(context);
    return 0;
}

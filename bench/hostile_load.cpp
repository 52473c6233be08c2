// A hostile network against the real program, beside a legitimate phone, all on loopback:
// 1,000 attempts of every kind of abuse that strangers could try (idle after TLS, a frame
// header alone, half a payload, huge names, pings that are never read, wrong PINs), from many
// loopback addresses at once. Meanwhile the legitimate phone keeps sending pings and
// reconnecting, and a new phone pairs. Run through bench/hostile_load.sh, which starts the
// program under a private X server so that phones can be allowed in its window.
//
//   hostile_load --port P --pid PID [--attempts 1000] [--workers 3]
//
// Figures: the legitimate phone's ping round trip (p50, p99) without and with the hostile
// load, the program's peak resident memory above its level before the load, and whether
// pairing and commands kept working.

#include "tls_phone.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <openssl/err.h>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using bench::Closed;
using bench::residentKiB;
using bench::TlsPhone;
using Clock = std::chrono::steady_clock;

const std::string kPingFrame = bench::frame(R"({"type":"ping"})");
// How long a hostile connection holds on before it gives up by itself.
constexpr auto kHold = 1s;
constexpr int kBaselinePings = 3000;

struct Options {
    std::uint16_t port = 0;
    long pid = 0;
    int attempts = 1000;
    int workers = 3;
};

double pingMicros(TlsPhone& phone) {
    const auto start = Clock::now();
    phone.send(kPingFrame);
    if (!phone.receive(10s))
        throw Closed("no answer to a ping");
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

struct Percentiles {
    double p50;
    double p99;
};

Percentiles percentiles(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

// One kind of abuse: what a single attempt does from a given loopback address, and how it
// ended.
struct Kind {
    const char* name;
    std::function<const char*(SSL_CTX*, const Options&, const std::string& from, int attempt)>
        attempt;
};

const char* untilClosed(TlsPhone& phone) {
    return phone.closedWithin(kHold) ? "closed by the PC" : "still open after 1 s, left";
}

// Each worker of a kind speaks from its own address; the attempts of a kind are shared out.
std::map<std::string, int> runKind(SSL_CTX* context, const Options& options, const Kind& kind,
                                   int kindIndex) {
    std::atomic<int> next{0};
    std::mutex counting;
    std::map<std::string, int> outcomes;
    std::vector<std::thread> workers;
    for (int w = 0; w < options.workers; ++w) {
        workers.emplace_back([&, w] {
            const std::string from =
                "127.0." + std::to_string(10 + kindIndex) + "." + std::to_string(1 + w);
            for (int attempt = next++; attempt < options.attempts; attempt = next++) {
                std::string outcome;
                try {
                    outcome = kind.attempt(context, options, from, attempt);
                } catch (const Closed& e) {
                    outcome = e.what();
                }
                const std::lock_guard lock(counting);
                ++outcomes[outcome];
            }
        });
    }
    for (auto& worker : workers)
        worker.join();
    return outcomes;
}

std::vector<Kind> hostileKinds(const std::string& fingerprint) {
    return {
        {"idle after TLS",
         [](SSL_CTX* context, const Options& options, const std::string& from, int) {
             TlsPhone phone(context, options.port, from);
             return untilClosed(phone);
         }},
        {"header only (1 MiB announced)",
         [](SSL_CTX* context, const Options& options, const std::string& from, int) {
             TlsPhone phone(context, options.port, from);
             phone.send(std::string("\x00\x10\x00\x00", 4));
             return untilClosed(phone);
         }},
        {"half payload (8 of 16 KB)",
         [](SSL_CTX* context, const Options& options, const std::string& from, int) {
             TlsPhone phone(context, options.port, from);
             phone.send(std::string("\x00\x00\x3e\x80", 4) + std::string(8000, '{'));
             return untilClosed(phone);
         }},
        {"huge names (200 KB)",
         [](SSL_CTX* context, const Options& options, const std::string& from, int attempt) {
             TlsPhone phone(context, options.port, from);
             phone.send(bench::frame(
                 bench::handshake("huge-" + std::to_string(attempt), std::string(200000, 'n'))));
             return untilClosed(phone);
         }},
        // Trusted phones gone rogue: pings without end, reading nothing.
        {"unread ping floods",
         [fingerprint](SSL_CTX* context, const Options& options, const std::string&, int attempt) {
             const auto phone = bench::reconnect(
                 context, options.port, "flooder-" + std::to_string(attempt % options.workers),
                 fingerprint);
             phone->setSendTimeout(kHold);
             std::string pings;
             for (int i = 0; i < 4096; ++i)
                 pings += kPingFrame;
             const auto until = Clock::now() + kHold;
             try {
                 while (Clock::now() < until)
                     phone->send(pings);
             } catch (const Closed&) {
                 return "the PC stopped reading, left";
             }
             return "sent for 1 s, left";
         }},
        {"wrong PINs",
         [](SSL_CTX* context, const Options& options, const std::string& from, int attempt) {
             TlsPhone phone(context, options.port, from);
             phone.send(
                 bench::frame(bench::handshake("guess-" + std::to_string(attempt), "Guess")));
             try {
                 if (!phone.receive(kHold))
                     return "no answer to the handshake";
             } catch (const Closed&) {
                 return "no challenge: too many wrong PINs";
             }
             phone.send(bench::frame(R"({"pin":"000000x"})"));
             const auto answer = phone.receive(kHold);
             return answer == std::string(R"({"type":"denied"})") ? "denied" : "other answer";
         }},
    };
}

long argument(int argc, char** argv, const std::string& name, std::optional<long> fallback = {}) {
    for (int i = 1; i + 1 < argc; ++i)
        if (argv[i] == name)
            return std::stol(argv[i + 1]);
    if (fallback)
        return *fallback;
    std::fprintf(stderr,
                 "usage: hostile_load --port P --pid PID [--attempts 1000] [--workers 3]\n");
    std::exit(2);
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    options.port = static_cast<std::uint16_t>(argument(argc, argv, "--port"));
    options.pid = argument(argc, argv, "--pid");
    options.attempts = static_cast<int>(argument(argc, argv, "--attempts", 1000));
    options.workers = static_cast<int>(argument(argc, argv, "--workers", 3));

    // A write to a connection the program has closed is an outcome here, not the end.
    std::signal(SIGPIPE, SIG_IGN);
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    SSL_CTX* context = bench::clientContext();
    try {
        // The legitimate phone and the trusted phones that will go rogue pair first.
        auto legit = bench::pair(context, options.port, options.pid, "legit");
        const std::string fingerprint = legit->fingerprint();
        for (int w = 0; w < options.workers; ++w)
            bench::pair(context, options.port, options.pid, "flooder-" + std::to_string(w));

        std::vector<double> quiet;
        for (int i = 0; i < kBaselinePings; ++i)
            quiet.push_back(pingMicros(*legit));
        const long rssBefore = residentKiB(options.pid);

        std::atomic<bool> loaded{true};
        std::atomic<long> rssPeak{rssBefore};
        std::thread sampler([&] {
            while (loaded) {
                rssPeak = std::max(rssPeak.load(), residentKiB(options.pid));
                std::this_thread::sleep_for(20ms);
            }
        });

        // The legitimate phone keeps working throughout: pings, and every two seconds a
        // reconnection; half way, a new phone pairs.
        std::vector<double> underLoad;
        int failedPings = 0, reconnections = 0, failedReconnections = 0, presses = 0;
        std::string newcomer = "not tried";
        std::thread phoneUser([&] {
            auto lastReconnect = Clock::now();
            const auto started = Clock::now();
            while (loaded) {
                try {
                    underLoad.push_back(pingMicros(*legit));
                } catch (const Closed&) {
                    ++failedPings;
                }
                if (Clock::now() - lastReconnect > 2s) {
                    lastReconnect = Clock::now();
                    try {
                        legit = bench::reconnect(context, options.port, "legit", fingerprint);
                        ++reconnections;
                    } catch (const Closed&) {
                        ++failedReconnections;
                    }
                }
                if (newcomer == "not tried" && Clock::now() - started > 20s) {
                    const auto asked = Clock::now();
                    try {
                        const auto phone =
                            bench::pair(context, options.port, options.pid, "newcomer", &presses);
                        const bool commands = pingMicros(*phone) > 0;
                        newcomer =
                            "approved after " +
                            std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               Clock::now() - asked)
                                               .count()) +
                            " ms, " + std::to_string(presses) + " Alt+A" +
                            (commands ? ", its ping answered" : "");
                    } catch (const std::exception& e) {
                        newcomer = std::string("failed: ") + e.what();
                    }
                }
            }
        });

        const std::vector<Kind> kinds = hostileKinds(fingerprint);
        std::vector<std::map<std::string, int>> outcomes(kinds.size());
        std::vector<std::thread> attackers;
        const auto loadStarted = Clock::now();
        for (std::size_t k = 0; k < kinds.size(); ++k)
            attackers.emplace_back(
                [&, k] { outcomes[k] = runKind(context, options, kinds[k], static_cast<int>(k)); });
        for (auto& attacker : attackers)
            attacker.join();
        const double loadSeconds =
            std::chrono::duration<double>(Clock::now() - loadStarted).count();
        loaded = false;
        phoneUser.join();
        sampler.join();

        std::printf("hostile load: %d attempts of each kind, %d at a time per kind, %.0f s\n",
                    options.attempts, options.workers, loadSeconds);
        for (std::size_t k = 0; k < kinds.size(); ++k) {
            std::printf("  %s:", kinds[k].name);
            for (const auto& [outcome, count] : outcomes[k])
                std::printf(" %s %d;", outcome.c_str(), count);
            std::printf("\n");
        }
        const Percentiles before = percentiles(quiet);
        const Percentiles during = percentiles(underLoad);
        std::printf("legitimate phone, ping round trip (target: at most 2x):\n");
        std::printf("  without load  p50 %8.1f us  p99 %8.1f us  (%zu pings)\n", before.p50,
                    before.p99, quiet.size());
        std::printf("  under load    p50 %8.1f us  p99 %8.1f us  (%zu pings)  %.2fx / %.2fx\n",
                    during.p50, during.p99, underLoad.size(), during.p50 / before.p50,
                    during.p99 / before.p99);
        std::printf("  failed pings %d; reconnections %d, failed %d\n", failedPings, reconnections,
                    failedReconnections);
        std::printf("  a new phone pairing under load: %s\n", newcomer.c_str());
        std::printf("program memory (target: growth under 50 MB):\n");
        std::printf(
            "  RSS before %ld KiB, peak under load %ld KiB: growth %.1f MB, after %ld KiB\n",
            rssBefore, rssPeak.load(), static_cast<double>(rssPeak.load() - rssBefore) / 1024.0,
            residentKiB(options.pid));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "hostile_load: %s\n", e.what());
        ERR_print_errors_fp(stderr);
        return 1;
    }
    SSL_CTX_free(context);
    return 0;
}

// The advertisement on a real (simulated) LAN: two network namespaces joined by a veth pair,
// each with its own avahi-daemon. The advertiser runs in one; avahi-browse in the other
// must resolve the service, see it withdrawn, and find it again whatever happens to the
// daemon or the addresses in between.
#include "network_namespace_host.h"

#include <QElapsedTimer>
#include <QStringList>
#include <cstdlib>
#include <functional>
#include <gmock/gmock.h>
#include <iostream>
#include <memory>
#include <optional>
#include <unistd.h>

namespace zandivo::test {
namespace {

using namespace std::chrono_literals;

const std::string advertiserAddress = "192.168.77.1";
const std::string browserAddress = "192.168.77.2";

// Splits an avahi-browse --parsable line at ';' into at most ten fields, and the last field keeps
// any further semicolons. A resolved line gives event, interface, protocol, name, type, domain,
// host, address, port and TXT, so index 8 is the port and index 9 the TXT text.
std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> parts;
    std::string::size_type begin = 0;
    // Nine cuts at most give ten parts; a line with fewer semicolons stops early and gives fewer
    // parts.
    for (int i = 0; i < 9; ++i) {
        const auto end = line.find(';', begin);
        if (end == std::string::npos)
            break;
        parts.push_back(line.substr(begin, end - begin));
        begin = end + 1;
    }
    // The text after the last cut is always added, so a line without ';' yields one part and a
    // trailing ';' yields an empty last part.
    parts.push_back(line.substr(begin));
    return parts;
}

class BonjourAdvertiserOnALan : public testing::Test {
protected:
    // Order matters here. Names come from the pid so that concurrent runs on one machine do not
    // collide. beforeTheLan adds its interfaces before the veth end exists, so they are listed
    // ahead of it. Addresses are configured before startDaemons, so avahi-daemon starts with the
    // LAN address already in place.
    void SetUp() override {
        const std::string id = std::to_string(getpid());
        const std::filesystem::path logs =
            std::filesystem::path(std::getenv("HOME")) / "namespaces";
        // Only the first namespace decides whether the machine supports namespaces. GTEST_SKIP
        // here ends SetUp, the test body is skipped, and the later steps never run.
        try {
            _advertiserHost = std::make_unique<NetworkNamespaceHost>(
                "zdv-" + id + "-a", "zandivo-pc-" + id, logs / "a");
        } catch (const NamespacesUnavailable& error) {
            GTEST_SKIP() << "this machine cannot create network namespaces: " << error.what();
        }
        // A failure to create the second namespace is not caught, so it fails the test instead of
        // skipping it.
        _browserHost = std::make_unique<NetworkNamespaceHost>("zdv-" + id + "-b",
                                                              "zandivo-phone-" + id, logs / "b");
        // The tests expect the service to be advertised under the advertiser host's name, which
        // the host script sets with hostname.
        _instance = _advertiserHost->hostName();
        beforeTheLan();
        // "zdva" or "zdvb" plus a pid of up to seven digits stays within the kernel's 15-character
        // interface name limit.
        const std::string advertiserLink = "zdva" + id;
        const std::string browserLink = "zdvb" + id;
        std::string output;
        // Creates the veth pair with each end placed straight into its namespace, so neither end
        // ever appears in the test's own namespace.
        ASSERT_EQ(runCommand("ip",
                             {"link", "add", QString::fromStdString(advertiserLink), "netns",
                              QString::fromStdString(_advertiserHost->namespaceName()), "type",
                              "veth", "peer", "name", QString::fromStdString(browserLink), "netns",
                              QString::fromStdString(_browserHost->namespaceName())},
                             &output),
                  0)
            << output;
        // Kept for tests that later change the addresses or sysctls of this interface.
        _advertiserLink = QString::fromStdString(advertiserLink);
        _advertiserHost->configure(advertiserLink, advertiserAddress + "/24");
        _browserHost->configure(browserLink, browserAddress + "/24");
        // Uses _advertiserAvahi, which a subclass may set to Later in its constructor, before
        // SetUp runs.
        _advertiserHost->startDaemons(_advertiserAvahi);
        _browserHost->startDaemons();
    }

    // What the advertiser's host has before the LAN joins it.
    virtual void beforeTheLan() {}

    // Starts the probe in the advertiser's namespace and waits for its first report.
    std::string startProbe(QProcess& probe, const char* port) {
        // ADVERTISE_PROBE is the program started; its one argument is the port it advertises.
        _advertiserHost->start(probe, ADVERTISE_PROBE, {port});
        return nextReport(probe);
    }

    std::string nextReport(QProcess& probe) {
        // Skips other output until a line starts with "advertised" or "failed". _probeOutput keeps
        // everything read, across calls, for failure messages.
        const auto report = waitForLine(
            probe,
            [](const std::string& line) {
                return line.rfind("advertised", 0) == 0 || line.rfind("failed", 0) == 0;
            },
            30s, _probeOutput);
        // Without a report, the returned text starts with neither prefix, so callers' StartsWith
        // checks fail and print what the probe wrote on both streams.
        if (report)
            return *report;
        return "(no report; the probe said:\n" + _probeOutput +
               probe.readAllStandardError().toStdString() + ")";
    }

    // The browser keeps running and prints one line per event. --no-db-lookup keeps the service
    // type in the raw form that resolved() and the tests compare against.
    void startBrowser() {
        _browserHost->start(_browser, "avahi-browse",
                            {"--resolve", "--parsable", "--no-db-lookup", "_zandivo._tcp"});
    }

    // The browser's next resolution of `instance` (as avahi-browse escapes it) that `matches`.
    std::optional<std::vector<std::string>> resolved(
        const std::string& instance, std::chrono::milliseconds limit,
        const std::function<bool(const std::vector<std::string>&)>& matches = [](const auto&) {
            return true;
        }) {
        // Reading continues from where the last read stopped, so a resolution consumed by an
        // earlier call is not found again. Only IPv4 resolution lines ("=") with all ten fields
        // count, and every line read is added to _browsed.
        const auto line = waitForLine(
            _browser,
            [&](const std::string& line) {
                const auto f = fields(line);
                return f.size() == 10 && f[0] == "=" && f[2] == "IPv4" && f[3] == instance &&
                       matches(f);
            },
            limit, _browsed);
        if (!line)
            return std::nullopt;
        return fields(*line);
    }

    // Kills the browser if it is still running. The hosts, destroyed with the fixture afterwards,
    // stop their daemons and delete their namespaces.
    void TearDown() override {
        if (_browser.state() != QProcess::NotRunning) {
            _browser.kill();
            _browser.waitForFinished();
        }
    }

    // Now means the advertiser's avahi-daemon is running before any test step.
    NetworkNamespaceHost::Avahi _advertiserAvahi = NetworkNamespaceHost::Avahi::Now;
    std::unique_ptr<NetworkNamespaceHost> _advertiserHost;
    std::unique_ptr<NetworkNamespaceHost> _browserHost;
    QString _advertiserLink;
    std::string _instance;
    QProcess _browser;
    std::string _browsed;
    std::string _probeOutput;
};

// Covers the full lifecycle. The probe advertises, and the other host resolves it with the
// expected type, domain, port and TXT. Then "stop" must produce a withdrawal the browser sees, and
// the probe's stderr must hold the advertiser's log line.
TEST_F(BonjourAdvertiserOnALan, AnotherHostResolvesTheServiceUntilItIsStopped) {
    startBrowser();
    QProcess probe;

    const std::string report = startProbe(probe, "50123");
    ASSERT_THAT(report, testing::StartsWith("advertised after ")) << _advertiserHost->daemonLog();
    // "[ measured ]" lines report timings in the test output and are not checked.
    std::cout << "[ measured ] " << _advertiserHost->hostName() << ": " << report << std::endl;

    const auto f = resolved(_instance, 30s);
    ASSERT_TRUE(f) << "avahi-browse saw:\n" << _browsed << _browserHost->daemonLog();
    EXPECT_EQ((*f)[4], "_zandivo._tcp");
    EXPECT_EQ((*f)[5], "local");
    EXPECT_EQ((*f)[8], "50123");
    EXPECT_EQ((*f)[9], "\"ip=" + advertiserAddress + "\" \"port=50123\"");

    // The probe reads commands from its standard input; "stop" makes it withdraw the service and
    // report "stopped".
    probe.write("stop\n");
    const auto stopped = waitForLine(
        probe, [](const std::string& line) { return line.rfind("stopped", 0) == 0; }, 30s,
        _probeOutput);
    ASSERT_TRUE(stopped) << _probeOutput;
    std::cout << "[ measured ] " << *stopped << std::endl;
    // Timing starts at the probe's "stopped" report, so the figure is only the time the withdrawal
    // takes to reach the other host.
    QElapsedTimer withdrawal;
    withdrawal.start();
    const auto removed = waitForLine(
        _browser,
        [&](const std::string& line) {
            const auto r = fields(line);
            // Removal lines carry no address, port or TXT, so only the first four fields are
            // required.
            return r.size() >= 4 && r[0] == "-" && r[2] == "IPv4" && r[3] == _instance;
        },
        30s, _browsed);
    EXPECT_TRUE(removed) << "avahi-browse saw:\n" << _browsed;
    std::cout << "[ measured ] the other host saw the withdrawal after " << withdrawal.elapsed()
              << " ms" << std::endl;
    // Waiting for the exit first makes the whole stderr log available to the check below.
    EXPECT_TRUE(probe.waitForFinished(10'000));
    EXPECT_THAT(probe.readAllStandardError().toStdString(),
                testing::HasSubstr("BonjourAdvertiser: advertising on " + advertiserAddress +
                                   ":50123 with attributes {ip: " + advertiserAddress +
                                   ", port: 50123}\n"));
}

// Two probes on one host advertise the same name; the second must be renamed with " #2" and
// resolve on its own port.
TEST_F(BonjourAdvertiserOnALan, ASecondServiceOfTheSameNameTakesTheNextName) {
    startBrowser();
    QProcess first;
    ASSERT_THAT(startProbe(first, "50123"), testing::StartsWith("advertised after "));

    QProcess second;
    EXPECT_THAT(startProbe(second, "50124"), testing::StartsWith("advertised after "));
    // avahi-browse escapes the name's space and "#" in decimal.
    const auto f = resolved(_instance + "\\032\\0352", 30s);
    ASSERT_TRUE(f) << "avahi-browse saw:\n" << _browsed;
    // Port 50124 shows that the renamed instance belongs to the second probe.
    EXPECT_EQ((*f)[8], "50124");

    // Both probes are stopped, and each must exit within ten seconds.
    for (QProcess* probe : {&first, &second}) {
        probe->write("stop\n");
        EXPECT_TRUE(probe->waitForFinished(10'000));
    }
}

// Same LAN, but SetUp does not start the advertiser's avahi-daemon; the test starts and stops it
// itself.
class BonjourAdvertiserBeforeItsDaemon : public BonjourAdvertiserOnALan {
protected:
    BonjourAdvertiserBeforeItsDaemon() { _advertiserAvahi = NetworkNamespaceHost::Avahi::Later; }
};

// As at login: the program starts before avahi-daemon, which then comes, goes and comes back.
TEST_F(BonjourAdvertiserBeforeItsDaemon, IsFoundSoonAfterTheDaemonStartsAndAfterEachRestart) {
    startBrowser();
    QProcess probe;
    // With no daemon, the first attempt fails at once and the probe reports the reason.
    EXPECT_EQ(startProbe(probe, "50123"), "failed: avahi-daemon is not running");

    // Round one starts the daemon for the first time. Round two first stops it and expects a new
    // failure report, then starts it again. In each round the service must be resolved within five
    // seconds of the start.
    for (const char* step : {"the daemon starts", "the daemon restarts"}) {
        SCOPED_TRACE(step);
        if (std::string(step) == "the daemon restarts") {
            _advertiserHost->stopAvahi();
            EXPECT_EQ(nextReport(probe), "failed: avahi-daemon is not running");
        }
        _advertiserHost->startAvahi();
        // The clock starts once startAvahi returns, which is once the daemon is on the bus.
        QElapsedTimer clock;
        clock.start();
        EXPECT_THAT(nextReport(probe), testing::StartsWith("advertised after "));
        const auto f = resolved(_instance, 5s);
        ASSERT_TRUE(f) << "avahi-browse saw:\n" << _browsed << _advertiserHost->daemonLog();
        std::cout << "[ measured ] found " << clock.elapsed() << " ms after " << step << std::endl;
        EXPECT_EQ((*f)[9], "\"ip=" + advertiserAddress + "\" \"port=50123\"");
    }
    probe.write("stop\n");
    EXPECT_TRUE(probe.waitForFinished(10'000));
}

TEST_F(BonjourAdvertiserOnALan, ANewAddressReachesTheTxtRecordWithinSeconds) {
    startBrowser();
    QProcess probe;
    ASSERT_THAT(startProbe(probe, "50123"), testing::StartsWith("advertised after "));
    ASSERT_TRUE(resolved(_instance, 30s)) << _browsed;
    // Killed because, as noted below, a running browser would not resolve the service again.
    _browser.kill();

    // Same /24 as before, so the host stays on the LAN after the old address is removed.
    const std::string moved = "192.168.77.11";
    // Else removing the first address of the subnet takes the second one with it.
    ASSERT_EQ(
        runCommand("ip", {"netns", "exec", QString::fromStdString(_advertiserHost->namespaceName()),
                          "sysctl", "-qw",
                          "net.ipv4.conf." + _advertiserLink + ".promote_secondaries=1"}),
        0);
    // The new address is added before the old one is deleted, so the interface is never left
    // without an address; with promote_secondaries the new one becomes primary.
    _advertiserHost->ip(
        {"address", "add", QString::fromStdString(moved + "/24"), "dev", _advertiserLink});
    _advertiserHost->ip({"address", "delete", QString::fromStdString(advertiserAddress + "/24"),
                         "dev", _advertiserLink});
    // A running browser resolves each service once; a phone resolves when it connects. So
    // ask anew, as a phone would, until the record carries the new address.
    const std::string wanted = "\"ip=" + moved + "\" \"port=50123\"";
    QElapsedTimer clock;
    clock.start();
    bool found = false;
    std::string browsed;
    // Runs fresh one-shot browsers for up to five seconds. --terminate makes each one exit after
    // showing what it found, and each run may take up to ten seconds. All their output goes to
    // browsed for the failure message.
    while (!found && clock.elapsed() < 5000) {
        QProcess once;
        _browserHost->start(
            once, "avahi-browse",
            {"--resolve", "--parsable", "--no-db-lookup", "--terminate", "_zandivo._tcp"});
        ASSERT_TRUE(once.waitForFinished(10'000));
        for (const QByteArray& line : once.readAllStandardOutput().split('\n')) {
            browsed += line.toStdString() + '\n';
            const auto r = fields(line.toStdString());
            // Counts as found only when a resolution of this instance over IPv4 carries the new
            // address in its TXT record.
            if (r.size() == 10 && r[0] == "=" && r[2] == "IPv4" && r[3] == _instance &&
                r[9] == wanted)
                found = true;
        }
    }
    ASSERT_TRUE(found) << "avahi-browse saw:\n" << browsed;
    std::cout << "[ measured ] the new address was resolved after " << clock.elapsed() << " ms"
              << std::endl;
    probe.write("stop\n");
    EXPECT_TRUE(probe.waitForFinished(10'000));
}

// An advertiser host with a tunnel interface added before the LAN joins it.
class BonjourAdvertiserBehindAVpn : public BonjourAdvertiserOnALan {
protected:
    // A tunnel listed before the LAN's interface, carrying the default route as a VPN does.
    void beforeTheLan() override {
        // Created in beforeTheLan, so tun0 exists and is listed ahead of the veth end.
        _advertiserHost->ip({"tuntap", "add", "tun0", "mode", "tun"});
        _advertiserHost->ip({"address", "add", "10.8.0.2/24", "dev", "tun0"});
        _advertiserHost->ip({"link", "set", "tun0", "up"});
        // The default route goes through the tunnel, so preferring the default route's interface
        // alone would pick 10.8.0.2.
        _advertiserHost->ip({"route", "add", "default", "dev", "tun0"});
    }
};

// No browser runs here. The probe's own report must end with the LAN address, and its log must
// show the LAN address and port.
TEST_F(BonjourAdvertiserBehindAVpn, AdvertisesTheLansAddressNotTheTunnels) {
    QProcess probe;
    EXPECT_THAT(startProbe(probe, "50123"),
                testing::AllOf(testing::StartsWith("advertised after "),
                               testing::EndsWith(" ms at " + advertiserAddress)));
    probe.write("stop\n");
    EXPECT_TRUE(probe.waitForFinished(10'000));
    EXPECT_THAT(probe.readAllStandardError().toStdString(),
                testing::HasSubstr("advertising on " + advertiserAddress + ":50123"));
}

} // namespace
} // namespace zandivo::test

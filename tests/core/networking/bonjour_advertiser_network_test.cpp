// The advertisement on a real (simulated) LAN: two network namespaces joined by a veth pair,
// each with its own avahi-daemon. The advertiser runs in one; avahi-browse in the other
// must resolve the service and see it withdrawn.
#include "network_namespace_host.h"

#include <QElapsedTimer>
#include <QStringList>
#include <cstdlib>
#include <gmock/gmock.h>
#include <iostream>
#include <memory>
#include <unistd.h>

namespace zandivo::test {
namespace {

using namespace std::chrono_literals;

const std::string advertiserAddress = "192.168.77.1";
const std::string browserAddress = "192.168.77.2";

std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> parts;
    std::string::size_type begin = 0;
    for (int i = 0; i < 9; ++i) {
        const auto end = line.find(';', begin);
        if (end == std::string::npos)
            break;
        parts.push_back(line.substr(begin, end - begin));
        begin = end + 1;
    }
    parts.push_back(line.substr(begin));
    return parts;
}

class BonjourAdvertiserOnALan : public testing::Test {
protected:
    void SetUp() override {
        const std::string id = std::to_string(getpid());
        const std::filesystem::path logs =
            std::filesystem::path(std::getenv("HOME")) / "namespaces";
        try {
            _advertiserHost = std::make_unique<NetworkNamespaceHost>(
                "zdv-" + id + "-a", "zandivo-pc-" + id, logs / "a");
        } catch (const NamespacesUnavailable& error) {
            GTEST_SKIP() << "this machine cannot create network namespaces: " << error.what();
        }
        _browserHost = std::make_unique<NetworkNamespaceHost>("zdv-" + id + "-b",
                                                              "zandivo-phone-" + id, logs / "b");
        const std::string advertiserLink = "zdva" + id;
        const std::string browserLink = "zdvb" + id;
        std::string output;
        ASSERT_EQ(runCommand("ip",
                             {"link", "add", QString::fromStdString(advertiserLink), "netns",
                              QString::fromStdString(_advertiserHost->namespaceName()), "type",
                              "veth", "peer", "name", QString::fromStdString(browserLink), "netns",
                              QString::fromStdString(_browserHost->namespaceName())},
                             &output),
                  0)
            << output;
        _advertiserHost->configure(advertiserLink, advertiserAddress + "/24");
        _browserHost->configure(browserLink, browserAddress + "/24");
        _advertiserHost->startDaemons();
        _browserHost->startDaemons();
    }

    // Starts the probe in the advertiser's namespace and waits for its first report.
    std::string startProbe(QProcess& probe, const char* port) {
        _advertiserHost->start(probe, ADVERTISE_PROBE, {port});
        const auto report = waitForLine(
            probe,
            [](const std::string& line) {
                return line.rfind("advertised", 0) == 0 || line.rfind("failed", 0) == 0;
            },
            30s, _probeOutput);
        if (report)
            return *report;
        return "(no report; the probe said:\n" + _probeOutput +
               probe.readAllStandardError().toStdString() + ")";
    }

    std::unique_ptr<NetworkNamespaceHost> _advertiserHost;
    std::unique_ptr<NetworkNamespaceHost> _browserHost;
    std::string _probeOutput;
};

TEST_F(BonjourAdvertiserOnALan, AnotherHostResolvesTheServiceUntilItIsStopped) {
    QProcess browser;
    _browserHost->start(browser, "avahi-browse",
                        {"--resolve", "--parsable", "--no-db-lookup", "_zandivo._tcp"});
    QProcess probe;

    const std::string report = startProbe(probe, "50123");
    ASSERT_THAT(report, testing::StartsWith("advertised after ")) << _advertiserHost->daemonLog();
    std::cout << "[ measured ] " << _advertiserHost->hostName() << ": " << report << std::endl;

    std::string browsed;
    const std::string instance = _advertiserHost->hostName();
    const auto resolved = waitForLine(
        browser,
        [&](const std::string& line) {
            const auto f = fields(line);
            return f.size() == 10 && f[0] == "=" && f[2] == "IPv4" && f[3] == instance;
        },
        30s, browsed);
    ASSERT_TRUE(resolved) << "avahi-browse saw:\n" << browsed << _browserHost->daemonLog();
    const auto f = fields(*resolved);
    EXPECT_EQ(f[4], "_zandivo._tcp");
    EXPECT_EQ(f[5], "local");
    EXPECT_EQ(f[7], advertiserAddress);
    EXPECT_EQ(f[8], "50123");
    EXPECT_EQ(f[9], "\"ip=" + advertiserAddress + "\" \"port=50123\"");

    probe.write("stop\n");
    const auto stopped = waitForLine(
        probe, [](const std::string& line) { return line.rfind("stopped", 0) == 0; }, 30s,
        _probeOutput);
    ASSERT_TRUE(stopped) << _probeOutput;
    std::cout << "[ measured ] " << *stopped << std::endl;
    QElapsedTimer withdrawal;
    withdrawal.start();
    const auto removed = waitForLine(
        browser,
        [&](const std::string& line) {
            const auto r = fields(line);
            return r.size() >= 4 && r[0] == "-" && r[2] == "IPv4" && r[3] == instance;
        },
        30s, browsed);
    EXPECT_TRUE(removed) << "avahi-browse saw:\n" << browsed;
    std::cout << "[ measured ] the other host saw the withdrawal after " << withdrawal.elapsed()
              << " ms" << std::endl;
    browser.kill();
    browser.waitForFinished();
    EXPECT_TRUE(probe.waitForFinished(10'000));
    EXPECT_THAT(probe.readAllStandardError().toStdString(),
                testing::HasSubstr("BonjourAdvertiser: advertising on " + advertiserAddress +
                                   ":50123 with attributes {ip: " + advertiserAddress +
                                   ", port: 50123}\n"));
}

TEST_F(BonjourAdvertiserOnALan, ASecondServiceOfTheSameNameFailsWithAvahisText) {
    QProcess first;
    ASSERT_THAT(startProbe(first, "50123"), testing::StartsWith("advertised after "));

    QProcess second;
    EXPECT_EQ(startProbe(second, "50124"), "failed: Local name collision");
    EXPECT_TRUE(second.waitForFinished(10'000));

    first.write("stop\n");
    EXPECT_TRUE(first.waitForFinished(10'000));
}

} // namespace
} // namespace zandivo::test

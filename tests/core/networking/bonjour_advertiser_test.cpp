/*
 * Tests BonjourAdvertiser with no reachable avahi-daemon and no real network. chooseLanAddress is
 * checked against a table of interface listings. The other tests inject the address listing as a
 * lambda, count how often it is called and capture stderr, which lets them check the log lines,
 * the status (state, reason, port), stop, retry timing and the merging of network changes. The
 * fixture points the D-Bus system bus at a path under HOME before any test runs, so every
 * registration fails. Helpers spin a Qt event loop so the advertiser's timers can fire.
 */
#include "base/error.h"
#include "core/networking/bonjour_advertiser.h"
#include "support/eventually.h"
#include "support/wait_for.h"

#include <QEventLoop>
#include <QTimer>
#include <cstdlib>
#include <gmock/gmock.h>
#include <optional>
#include <string>

namespace zandivo {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
using namespace std::chrono_literals;

// Gives every address the interface "eth0" and leaves the other members of InterfaceAddress at
// their defaults.
QList<InterfaceAddress> addressesOf(const QStringList& addresses) {
    QList<InterfaceAddress> list;
    for (const QString& address : addresses)
        list.append({QHostAddress(address), QStringLiteral("eth0")});
    return list;
}

// The search resumes one character after each hit, so overlapping hits count: "aaa" holds "aa"
// twice.
int occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Runs a local event loop for the given time, so the advertiser's timers and queued work run while
// the test waits.
void runEventLoopFor(std::chrono::milliseconds time) {
    QEventLoop loop;
    QTimer::singleShot(time, &loop, &QEventLoop::quit);
    loop.exec();
}

// One row of the table; chosen is nullopt where no address may be chosen.
struct AddressCase {
    const char* name;
    QList<InterfaceAddress> listed;
    std::optional<QString> chosen;
};

InterfaceAddress on(const char* interface, const char* address, bool defaultRoute = false,
                    bool virtualType = false) {
    return {QHostAddress(QString::fromLatin1(address)), QString::fromLatin1(interface), virtualType,
            defaultRoute};
}

TEST(LanAddress, PrefersTheDefaultRouteThenPrivateAddressesAndNeverAPlainlyVirtualOne) {
    const AddressCase cases[] = {
        {"first private address in listing order",
         addressesOf({"100.64.0.5", "172.20.1.3", "192.168.0.2"}), "172.20.1.3"},
        {"no private address: the first one", addressesOf({"100.64.0.5", "172.32.0.1"}),
         "100.64.0.5"},
        {"172.15 is below the private block", addressesOf({"172.15.0.1", "172.16.0.1"}),
         "172.16.0.1"},
        {"172.31.255.254 is the top of the block", addressesOf({"172.32.0.1", "172.31.255.254"}),
         "172.31.255.254"},
        {"172.32 and 172.15 are public", addressesOf({"172.32.0.1", "172.15.0.1"}), "172.32.0.1"},
        {"10. is private", addressesOf({"100.64.1.1", "10.20.30.40", "192.168.1.1"}),
         "10.20.30.40"},
        {"loopback and link-local are skipped",
         addressesOf({"127.0.0.1", "169.254.7.7", "100.64.1.1"}), "100.64.1.1"},
        {"only loopback and link-local", addressesOf({"127.0.0.1", "127.5.5.5", "169.254.1.1"}),
         std::nullopt},
        {"no addresses at all", {}, std::nullopt},
        {"the default route's interface beats an earlier private address",
         {on("eth0", "192.168.122.1"), on("wlan0", "10.0.0.7", true)},
         "10.0.0.7"},
        {"a VPN listed first and carrying the default route loses to the Wi-Fi",
         {on("tun0", "10.8.0.2", true), on("wlp2s0", "192.168.1.20")},
         "192.168.1.20"},
        {"every plainly virtual kind gives way to a physical interface",
         {on("tap0", "10.1.0.1"), on("wg0", "10.2.0.1"), on("docker0", "172.17.0.1"),
          on("br-3f2a", "172.18.0.1"), on("veth12ab", "10.3.0.1"), on("virbr0", "192.168.122.1"),
          on("vboxnet0", "192.168.56.1"), on("vmnet8", "192.168.57.1"),
          on("ztabcdef", "10.147.17.1"), on("tailscale0", "100.100.1.1"),
          on("enp3s0", "100.64.9.9")},
         "100.64.9.9"},
        {"Windows adapter names and types",
         {on("VirtualBox Host-Only Network", "192.168.56.1"),
          on("VMware Network Adapter VMnet8", "192.168.57.1"), on("vEthernet (WSL)", "172.22.0.1"),
          on("Tunnel", "10.9.0.1", true, true), on("Wi-Fi", "192.168.1.20")},
         "192.168.1.20"},
        {"only virtual interfaces: the usual choice among them",
         {on("tun0", "100.64.0.1"), on("docker0", "172.17.0.1", true)},
         "172.17.0.1"},
    };
    for (const AddressCase& c : cases) {
        // Prints the row's name with any failing expectation inside this iteration.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(chooseLanAddress(c.listed), c.chosen);
    }
}

// Points the client at a system bus that does not exist: no avahi-daemon is reachable,
// as on a machine without one, and the advertisement reaches no network.
class BonjourAdvertiserWithoutDaemon : public testing::Test {
protected:
    // Set once per suite, overwriting any existing value, before any test of the suite creates an
    // advertiser.
    static void SetUpTestSuite() {
        const std::string bus = std::string("unix:path=") + std::getenv("HOME") + "/no-system-bus";
        setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.c_str(), 1);
    }

    static BonjourAdvertiser::AddressListing listing(const QStringList& addresses) {
        // The list is captured by value, so the listing stays valid after the argument is gone.
        return [addresses] { return addressesOf(addresses); };
    }

    // Starts, waits for the first outcome and answers it with the lines written meanwhile.
    static std::string startUntilAnswered(BonjourAdvertiser& advertiser, quint16 port) {
        // Capture starts before start(), so the line logged during start is included.
        CaptureStderr();
        advertiser.start(port);
        // Waits until the state leaves Stopped, which marks the first outcome of the attempt.
        test::eventually(
            [&] { return advertiser.status().state != BonjourAdvertiser::State::Stopped; });
        return GetCapturedStderr();
    }
};

TEST_F(BonjourAdvertiserWithoutDaemon, LogsTheChoiceThenWhyItIsNotAdvertisingAndKeepsTrying) {
    // Each row pairs a listing with the address part of the log. Without a LAN IPv4 the log shows
    // a placeholder and the attributes leave out ip.
    const std::pair<QStringList, std::string> cases[] = {
        {{"100.64.0.5", "172.20.1.3"},
         "172.20.1.3:50123 with attributes {ip: 172.20.1.3, port: 50123}"},
        {{"127.0.0.1", "169.254.1.1"}, "<no LAN IPv4>:50123 with attributes {port: 50123}"},
    };
    for (const auto& [listed, logged] : cases) {
        SCOPED_TRACE(logged);
        BonjourAdvertiser advertiser(listing(listed));

        const std::string log = startUntilAnswered(advertiser, 50123);

        EXPECT_EQ(log, "BonjourAdvertiser: advertising on " + logged +
                           "\nBonjourAdvertiser: advertising failed: avahi-daemon is not running "
                           "(retrying)\n");
        EXPECT_EQ(advertiser.status().state, BonjourAdvertiser::State::Retrying);
        EXPECT_EQ(advertiser.status().reason, "avahi-daemon is not running");
        EXPECT_EQ(advertiser.status().port, 50123);
        // The stop is awaited so the next row starts from a stopped advertiser.
        test::waitFor(advertiser.stop());
    }
}

// stop must complete before any start and after a failed start. After it, neither a network change
// nor the first retry delay may list the addresses again, so the count stays at the one listing
// made by start.
TEST_F(BonjourAdvertiserWithoutDaemon, StopBeforeStartAndAfterAFailedStartCompletes) {
    int listings = 0;
    BonjourAdvertiser advertiser([&] {
        ++listings;
        return addressesOf({"192.168.0.2"});
    });
    EXPECT_NO_THROW(test::waitFor(advertiser.stop()));

    startUntilAnswered(advertiser, 1);

    EXPECT_NO_THROW(test::waitFor(advertiser.stop()));
    EXPECT_EQ(advertiser.status().state, BonjourAdvertiser::State::Stopped);
    advertiser.networkChanged();
    runEventLoopFor(BonjourAdvertiser::firstRetryDelay + 500ms);
    EXPECT_EQ(listings, 1) << "no retry and no new look at the network after the stop";
}

TEST_F(BonjourAdvertiserWithoutDaemon, AFailingInterfaceListingIsTheReasonAndNoAddressIsLogged) {
    // The listing throws, so no address is known and the error's message becomes the reason.
    BonjourAdvertiser advertiser(
        []() -> QList<InterfaceAddress> { throw Error("interfaces unavailable"); });

    const std::string log = startUntilAnswered(advertiser, 443);

    EXPECT_EQ(log, "BonjourAdvertiser: advertising failed: interfaces unavailable (retrying)\n");
    EXPECT_EQ(advertiser.status().reason, "interfaces unavailable");
    test::waitFor(advertiser.stop());
}

// Neither a daemon that stays away nor a flood of network changes may make it register in a
// tight loop: retries pause longer each time, and changes are taken together. Each attempt
// lists the addresses once; the log names the address once, and the reason once.
TEST_F(BonjourAdvertiserWithoutDaemon, RetriesWithGrowingPausesAndTakesABurstOfChangesTogether) {
    int listings = 0;
    BonjourAdvertiser advertiser([&] {
        ++listings;
        return addressesOf({"192.168.0.2"});
    });
    CaptureStderr();
    advertiser.start(50123);
    runEventLoopFor(3500ms); // attempts at 0, 1 and 3 s
    const std::string retries = GetCapturedStderr();
    // Three attempts each list the addresses once, yet the address and the failure are each logged
    // only once.
    EXPECT_EQ(listings, 3);
    EXPECT_EQ(occurrences(retries, "advertising on"), 1) << retries;
    EXPECT_EQ(occurrences(retries, "advertising failed"), 1) << retries;

    listings = 0;
    // Ten thousand changes in a row must give one look at the network after settleTime and then
    // one attempt, not one per change.
    for (int i = 0; i < 10000; ++i)
        advertiser.networkChanged();
    runEventLoopFor(BonjourAdvertiser::settleTime + 500ms);
    EXPECT_EQ(listings, 2) << "one look at the network, then one attempt";

    listings = 0;
    // retry lists the addresses synchronously, before it returns.
    advertiser.retry();
    EXPECT_EQ(listings, 1) << "Retry tries at once";
    test::waitFor(advertiser.stop());
}

} // namespace
} // namespace zandivo

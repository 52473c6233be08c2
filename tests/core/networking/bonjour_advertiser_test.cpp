#include "base/error.h"
#include "core/networking/bonjour_advertiser.h"
#include "support/wait_for.h"

#include <QCoro/QCoroTask>
#include <cstdlib>
#include <gmock/gmock.h>
#include <optional>
#include <string>

namespace zandivo {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Points the client at a system bus that does not exist: no avahi-daemon is reachable,
// as on a machine without one, and the advertisement reaches no network.
class BonjourAdvertiserWithoutDaemon : public testing::Test {
protected:
    static void SetUpTestSuite() {
        const std::string bus = std::string("unix:path=") + std::getenv("HOME") + "/no-system-bus";
        setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.c_str(), 1);
    }

    static BonjourAdvertiser::AddressListing listing(const QStringList& addresses) {
        return [addresses] {
            QList<QHostAddress> list;
            for (const QString& address : addresses)
                list.append(QHostAddress(address));
            return list;
        };
    }

    // Runs start and answers its error text and the lines it wrote to standard error.
    static std::pair<std::string, std::string> failedStart(BonjourAdvertiser& advertiser,
                                                           quint16 port) {
        CaptureStderr();
        std::string error = "(no error)";
        try {
            test::waitFor(advertiser.start(port));
        } catch (const Error& e) {
            error = e.what();
        }
        return {error, GetCapturedStderr()};
    }
};

struct AddressCase {
    const char* name;
    QStringList listed;
    std::optional<std::string> chosen;
};

TEST_F(BonjourAdvertiserWithoutDaemon, ChoosesTheAddressLogsItAndFailsWithAvahisText) {
    const AddressCase cases[] = {
        {"first private address in listing order",
         {"100.64.0.5", "172.20.1.3", "192.168.0.2"},
         "172.20.1.3"},
        {"no private address: the first one", {"100.64.0.5", "172.32.0.1"}, "100.64.0.5"},
        {"172.15 is below the private block", {"172.15.0.1", "172.16.0.1"}, "172.16.0.1"},
        {"172.31.255.254 is the top of the block",
         {"172.32.0.1", "172.31.255.254"},
         "172.31.255.254"},
        {"172.32 and 172.15 are public", {"172.32.0.1", "172.15.0.1"}, "172.32.0.1"},
        {"10. is private", {"100.64.1.1", "10.20.30.40", "192.168.1.1"}, "10.20.30.40"},
        {"loopback and link-local are skipped",
         {"127.0.0.1", "169.254.7.7", "100.64.1.1"},
         "100.64.1.1"},
        {"only loopback and link-local", {"127.0.0.1", "127.5.5.5", "169.254.1.1"}, std::nullopt},
        {"no addresses at all", {}, std::nullopt},
    };
    for (const AddressCase& c : cases) {
        SCOPED_TRACE(c.name);
        BonjourAdvertiser advertiser(listing(c.listed));

        const auto [error, log] = failedStart(advertiser, 50123);

        EXPECT_EQ(error, "Daemon not running");
        const std::string expected = c.chosen ? "BonjourAdvertiser: advertising on " + *c.chosen +
                                                    ":50123 with attributes {ip: " + *c.chosen +
                                                    ", port: 50123}\n"
                                              : "BonjourAdvertiser: advertising on <no LAN "
                                                "IPv4>:50123 with attributes {port: 50123}\n";
        EXPECT_EQ(log, expected);
    }
}

TEST_F(BonjourAdvertiserWithoutDaemon, StopBeforeStartAndAfterAFailedStartCompletes) {
    BonjourAdvertiser advertiser(listing({"192.168.0.2"}));
    EXPECT_NO_THROW(test::waitFor(advertiser.stop()));

    failedStart(advertiser, 1);

    EXPECT_NO_THROW(test::waitFor(advertiser.stop()));
}

TEST_F(BonjourAdvertiserWithoutDaemon, AFailingInterfaceListingEndsStartBeforeTheLogLine) {
    BonjourAdvertiser advertiser(
        []() -> QList<QHostAddress> { throw Error("interfaces unavailable"); });

    const auto [error, log] = failedStart(advertiser, 443);

    EXPECT_EQ(error, "interfaces unavailable");
    EXPECT_EQ(log, "");
}

} // namespace
} // namespace zandivo

/*
 * Exercises AppContainer end to end: start-up with trusted devices and an existing autostart
 * entry, reuse of the previous listening port, firewall refusal and retry, an unreadable store
 * that stops start-up and is set aside, the start-at-login switch, and shutdown ordering. The
 * fixture points the system bus at a missing socket and unsets the session bus, so advertising
 * fails at once, and it captures stderr lines for checks on what was logged. Reachability is
 * checked from outside with a plain TCP connect to 127.0.0.1.
 */
#include "app/app_container.h"
#include "core/security/protected_store.h"
#include "core/security/trusted_device_store.h"
#include "core/startup/linux/xdg_autostart_entry.h"
#include "support/eventually.h"
#include "support/scoped_environment.h"
#include "support/stderr_capture.h"
#include "support/wait_for.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <fstream>
#include <gmock/gmock.h>

namespace zandivo {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::Property;

// True only when the attempt ends in refusal; a connection, a two-second timeout or any other
// error gives false.
bool refusesConnections(quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    socket.waitForConnected(2000);
    return socket.error() == QAbstractSocket::ConnectionRefusedError;
}

class AppContainerTest : public testing::Test {
protected:
    // No avahi-daemon can answer here, so advertising fails at once.
    test::ScopedEnvironment systemBus{"DBUS_SYSTEM_BUS_ADDRESS",
                                      "unix:path=/nonexistent/system_bus_socket"};
    test::ScopedEnvironment sessionBus{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
    // Collects what the container writes to stderr, so tests can look for logged messages.
    test::StderrCapture stderrLines;
};

TEST_F(AppContainerTest, StartLoadsTrustedDevicesAndKeepsServingWhenAdvertisingFails) {
    {
        // A previous run trusted two phones.
        ProtectedStore store;
        TrustedDeviceStore devices(store);
        test::waitFor(devices.trust("id-k", "kitchen", "k.local"));
        test::waitFor(devices.trust("id-d", "Den", "d.local"));
    }
    // The entry written before the start is what makes startAtLogin read true afterwards.
    const std::filesystem::path entry = XdgAutostartEntry::path().toStdString();
    std::filesystem::create_directories(entry.parent_path());
    std::ofstream(entry) << "[Desktop Entry]\n";

    AppContainer container;
    test::waitFor(container.start());

    // Den, trusted second, is expected first, so the list is not kept in the order of trusting.
    EXPECT_THAT(container.state().trustedDevices(),
                ElementsAre(Property(&TrustedDevice::displayName, "Den"),
                            Property(&TrustedDevice::displayName, "kitchen")));
    EXPECT_TRUE(container.state().startAtLogin());
    EXPECT_NE(container.listeningPort(), 0);
    // The advertisement keeps trying, and says why it cannot yet.
    EXPECT_TRUE(test::eventually([&] { return container.state().advertisingRetrying(); }));
    EXPECT_FALSE(container.state().isAdvertising());
    EXPECT_EQ(container.state().advertisingMessage(),
              "mDNS advertising failed: avahi-daemon is not running");
    // Empty is allowed when no address is known yet; otherwise the text must end with the
    // listening port.
    const QString reachableAt = container.state().reachableAt();
    EXPECT_TRUE(reachableAt.isEmpty() ||
                reachableAt.endsWith(':' + QString::number(container.listeningPort())))
        << reachableAt.toStdString();
    EXPECT_EQ(container.state().firewallMessage(), std::nullopt) << "no firewall tool here";
    EXPECT_FALSE(refusesConnections(container.listeningPort()));
}

// Phones that knew the port, and firewall rules made for it, keep working across restarts.
TEST_F(AppContainerTest, ListensOnThePortOfThePreviousRunWhileItIsFree) {
    quint16 first = 0;
    {
        AppContainer container;
        test::waitFor(container.start());
        first = container.listeningPort();
    }
    {
        AppContainer container;
        test::waitFor(container.start());
        EXPECT_EQ(container.listeningPort(), first);
    }

    // Holding the previous port on every IPv4 address forces the next start onto another one.
    QTcpServer squatter;
    ASSERT_TRUE(squatter.listen(QHostAddress::AnyIPv4, first));
    quint16 second = 0;
    {
        AppContainer container;
        test::waitFor(container.start());
        second = container.listeningPort();
        EXPECT_NE(second, first);
        EXPECT_NE(second, 0);
    }
    // With the first port free again, the start must prefer the most recent port, second, over
    // first.
    squatter.close();
    AppContainer container;
    test::waitFor(container.start());
    EXPECT_EQ(container.listeningPort(), second) << "the port last used is kept";
}

TEST_F(AppContainerTest, AFirewallThatRefusesIsShownAndRetried) {
    const QString tools = QDir::home().filePath("tools");
    QDir().mkpath(tools);
    const QString tool = tools + "/firewall-cmd";
    // Putting the tools folder first in PATH makes the container run this script instead of any
    // other firewall-cmd.
    const test::ScopedEnvironment path{"PATH", (tools + ":" + qgetenv("PATH")).toStdString()};
    // Writes a shell script that does nothing but exit with the given code, executable by its
    // owner.
    const auto install = [&](int exitCode) {
        QFile file(tool);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QStringLiteral("#!/bin/sh\nexit %1\n").arg(exitCode).toUtf8());
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    };
    // With the script exiting 252, the container is expected to report the refusal text below.
    install(252);

    AppContainer container;
    test::waitFor(container.start());

    const QString refused =
        QStringLiteral("the firewall rule could not be added: firewalld is not running");
    EXPECT_EQ(container.state().firewallMessage(), refused);
    EXPECT_THAT(stderrLines.lines(), testing::Contains(refused.toStdString()));

    install(0);
    // Once the script succeeds, a retry must clear the message; eventually polls for that rather
    // than expecting it at once.
    container.retryReachability();
    EXPECT_TRUE(test::eventually([&] { return !container.state().firewallMessage(); }));
}

TEST_F(AppContainerTest, AStoreThatCannotBeReadStopsTheStartBeforeTheListener) {
    ProtectedStore store;
    std::filesystem::create_directories(store.filePath().parent_path());
    // Content the store cannot read must make start throw before the listener opens, so the port
    // stays 0 and no advertising state is set.
    std::ofstream(store.filePath()) << "garbage";

    AppContainer container;
    EXPECT_THROW(test::waitFor(container.start()), Error);
    EXPECT_EQ(container.listeningPort(), 0);
    EXPECT_FALSE(container.state().isAdvertising());
    EXPECT_EQ(container.state().advertisingMessage(), std::nullopt);
}

// The start after the data was set aside says so once; later starts and a dismissal say nothing.
TEST_F(AppContainerTest, TheStartAfterTheDataWasSetAsideSaysSoOnce) {
    ProtectedStore store;
    std::filesystem::create_directories(store.filePath().parent_path());
    std::ofstream(store.filePath()) << "garbage";
    {
        AppContainer container;
        try {
            test::waitFor(container.start());
            FAIL() << "the start succeeded";
        } catch (const StoreSetAside& e) {
            EXPECT_EQ(e.aside(), store.asidePath());
        }
        // The failing start shows no notice itself; the notice waits for the next start.
        EXPECT_EQ(container.state().storeNotice(), std::nullopt);
    }
    {
        // This start succeeds because the unreadable data is gone from its place, and it reports
        // where it went.
        AppContainer container;
        test::waitFor(container.start());
        EXPECT_EQ(container.state().storeNotice(),
                  "Zandivo's data could not be read and was set aside in " +
                      QString::fromStdString(store.asidePath().string()) +
                      "; phones must pair again");
        container.dismissStoreNotice();
        EXPECT_EQ(container.state().storeNotice(), std::nullopt);
    }
    AppContainer later;
    test::waitFor(later.start());
    EXPECT_EQ(later.state().storeNotice(), std::nullopt);
}

TEST_F(AppContainerTest, StartAtLoginFollowsTheSwitchOnceTheEntryIsWritten) {
    AppContainer container;
    bool entryWhenNotified = false;
    // Records whether the autostart file already exists at the moment of the signal, so the entry
    // must be written before observers are told.
    QObject::connect(&container.state(), &AppState::startAtLoginChanged,
                     [&] { entryWhenNotified = QFile::exists(XdgAutostartEntry::path()); });
    test::waitFor(container.setStartAtLogin(true));
    EXPECT_TRUE(container.state().startAtLogin());
    EXPECT_TRUE(entryWhenNotified);
    test::waitFor(container.setStartAtLogin(false));
    EXPECT_FALSE(container.state().startAtLogin());
    EXPECT_FALSE(QFile::exists(XdgAutostartEntry::path()));
}

// A second request while the shutdown runs changes nothing: the network side stops once.
TEST_F(AppContainerTest, ShutdownStopsTheNetworkSideOnceThenEndsTheEventLoop) {
    AppContainer container;
    test::waitFor(container.start());
    const quint16 port = container.listeningPort();
    // Counts connectedDevicesChanged; the shutdown is expected to report the emptied device list
    // exactly once.
    QSignalSpy connectionReports(&container.state(), &AppState::connectedDevicesChanged);

    // Both requests are made from inside the running event loop, so the second comes while the
    // first is under way.
    QTimer::singleShot(0, &container, [&] {
        container.shutdown();
        container.shutdown();
    });
    EXPECT_EQ(test::runUntilTheEventLoopEnds(), 0);

    EXPECT_EQ(connectionReports.count(), 1);
    EXPECT_THAT(container.state().connectedDevices(), IsEmpty());
    EXPECT_TRUE(refusesConnections(port));
    EXPECT_THAT(stderrLines.lines(),
                testing::Not(testing::Contains(testing::HasSubstr("could not shut down"))));
}

TEST_F(AppContainerTest, AShutdownRequestedDuringStartUpRunsOnceStartUpHasFinished) {
    AppContainer container;
    quint16 port = 0;
    // The last step of the start.
    QObject::connect(&container.state(), &AppState::isAdvertisingChanged,
                     [&] { port = container.listeningPort(); });
    std::optional<QCoro::Task<>> starting;

    // Shutdown is requested right after the start begins, before it can finish, and must wait for
    // it.
    QTimer::singleShot(0, &container, [&] {
        starting = container.start();
        container.shutdown();
    });
    EXPECT_EQ(test::runUntilTheEventLoopEnds(), 0);

    // The start task finished, the listener opened (its port taken at the last start step), and
    // the deferred shutdown then closed it.
    ASSERT_TRUE(starting && starting->isReady());
    ASSERT_NE(port, 0);
    EXPECT_TRUE(refusesConnections(port));
    EXPECT_THAT(stderrLines.lines(),
                testing::Not(testing::Contains(testing::HasSubstr("could not shut down"))));
}

} // namespace
} // namespace zandivo

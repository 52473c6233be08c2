#include "app/app_container.h"

#include "core/security/protected_store.h"
#include "core/security/trusted_device_store.h"
#include "core/startup/linux/xdg_autostart_entry.h"
#include "support/scoped_environment.h"
#include "support/stderr_capture.h"
#include "support/wait_for.h"

#include <QSslSocket>
#include <gmock/gmock.h>

#include <fstream>

namespace zandivo {
namespace {

using testing::ElementsAre;
using testing::Property;

class AppContainerTest : public testing::Test {
protected:
    // No avahi-daemon can answer here, so advertising fails at once.
    test::ScopedEnvironment systemBus{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket"};
    test::ScopedEnvironment sessionBus{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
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
    std::filesystem::create_directories(XdgAutostartEntry::path().toStdString() + "/..");
    std::ofstream(XdgAutostartEntry::path().toStdString()) << "[Desktop Entry]\n";

    AppContainer container;
    test::waitFor(container.start());

    EXPECT_THAT(container.state.trustedDevices(),
                ElementsAre(Property(&TrustedDevice::displayName, "Den"),
                            Property(&TrustedDevice::displayName, "kitchen")));
    EXPECT_TRUE(container.trustedDeviceStore.isTrusted("id-k"));
    EXPECT_TRUE(container.state.startAtLogin());
    EXPECT_FALSE(container.state.isAdvertising());
    EXPECT_EQ(container.state.advertisingMessage(), "mDNS advertising failed: Daemon not running");

    test::waitFor(container.dispose());
}

TEST_F(AppContainerTest, AStoreThatCannotBeReadStopsTheStartBeforeTheListener) {
    ProtectedStore store;
    std::filesystem::create_directories(store.filePath().parent_path());
    std::ofstream(store.filePath()) << "garbage";

    AppContainer container;
    EXPECT_THROW(test::waitFor(container.start()), Error);
    EXPECT_THROW(*container.tlsServer, Error);
    EXPECT_FALSE(container.state.isAdvertising());
    EXPECT_EQ(container.state.advertisingMessage(), std::nullopt);
}

} // namespace
} // namespace zandivo

#include "app/app_container.h"
#include "core/security/protected_store.h"
#include "core/security/trusted_device_store.h"
#include "core/startup/linux/xdg_autostart_entry.h"
#include "features/main_window/window_control.h"
#include "features/main_window/zandivo_app.h"
#include "quick_items.h"
#include "support/scoped_environment.h"
#include "support/wait_for.h"

#include <QFileInfo>
#include <gmock/gmock.h>

namespace zandivo {
namespace {

using test::eventually;
using test::sceneY;
using test::textOf;

const QColor green("#2e7d32");
const QColor grey("#9e9e9e");

// The real window over a container that has not started: the tests play the network side
// by setting the state.
class MainWindowViewTest : public testing::Test {
protected:
    void SetUp() override {
        windowControl.setUpWhenReady();
        app = std::make_unique<ZandivoApp>(container, windowControl);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
    }

    QQuickWindow* window() const { return app->window(); }
    QQuickItem* item(const char* name) const {
        return test::findItem(window()->contentItem(), name);
    }
    std::vector<QQuickItem*> items(const char* name) const {
        return test::findItems(window()->contentItem(), name);
    }
    QString text(const char* name) const { return textOf(item(name)); }
    QColor colour(const char* name) const { return item(name)->property("color").value<QColor>(); }
    bool shown(const char* name) const { return item(name) && item(name)->isVisible(); }

    // Lets the window catch up with the state.
    void redrawn() { QTest::qWait(50); }

    AppState& state() { return container.state(); }

    AppContainer container;
    WindowControl windowControl;
    std::unique_ptr<ZandivoApp> app;
};

TEST_F(MainWindowViewTest, WindowOpensWithItsStartUpSizeAndTitle) {
    EXPECT_EQ(window()->title(), "Zandivo");
    EXPECT_EQ(window()->size(), QSize(480, 640));
    EXPECT_EQ(window()->minimumSize(), QSize(420, 480));
    EXPECT_EQ(window()->geometry().center(), window()->screen()->availableGeometry().center());
    EXPECT_TRUE(window()->isVisible());
    EXPECT_EQ(text("topBarTitle"), "Zandivo");
}

TEST_F(MainWindowViewTest, EmptyStateWithFailedAdvertisingReadsTopToBottom) {
    state().setBonjourAdvertising(false, "mDNS advertising failed: Daemon not running");
    redrawn();

    EXPECT_FALSE(shown("pairingCard"));
    EXPECT_EQ(text("connectionTitle"), "Connection");
    EXPECT_EQ(colour("connectionDot"), grey);
    EXPECT_EQ(text("connectionText"), "No devices connected");
    EXPECT_EQ(text("lastCommandTitle"), "Last command");
    EXPECT_EQ(text("lastCommandText"), "\u2014");
    EXPECT_EQ(text("trustedHeading"), "Trusted Devices");
    EXPECT_TRUE(shown("noTrustedDevices"));
    EXPECT_EQ(text("noTrustedDevices"), "No trusted devices yet.");
    EXPECT_EQ(colour("noTrustedDevices"), grey);
    EXPECT_TRUE(items("trustedDeviceRow").empty());
    EXPECT_EQ(text("startAtLoginTitle"), "Start at login");
    EXPECT_EQ(text("startAtLoginSubtitle"), "Launch Zandivo automatically when you sign in.");
    EXPECT_FALSE(item("startAtLoginSwitch")->property("checked").toBool());
    EXPECT_EQ(colour("advertisingDot"), grey);
    EXPECT_EQ(text("advertisingText"), "mDNS advertising failed: Daemon not running");

    const char* order[] = {"connectionTitle",    "lastCommandTitle", "upperDivider",
                           "trustedHeading",     "noTrustedDevices", "lowerDivider",
                           "startAtLoginSwitch", "advertisingText"};
    for (std::size_t i = 1; i < std::size(order); ++i) {
        const auto* above = item(order[i - 1]);
        EXPECT_LE(sceneY(item(order[i - 1])) + above->height(), sceneY(item(order[i])))
            << order[i - 1] << " overlaps " << order[i];
    }
}

TEST_F(MainWindowViewTest, AdvertisingLineFollowsTheState) {
    struct Case {
        bool advertising;
        std::optional<QString> message;
        const char* text;
        QColor dot;
    };
    const Case cases[] = {
        {true, std::nullopt, "Listening on the local network", green},
        {false, "mDNS advertising failed: boom", "mDNS advertising failed: boom", grey},
        {false, std::nullopt, "Not advertising", grey},
    };
    for (const auto& c : cases) {
        state().setBonjourAdvertising(c.advertising, c.message);
        redrawn();
        EXPECT_EQ(text("advertisingText"), c.text);
        EXPECT_EQ(colour("advertisingDot"), c.dot) << c.text;
    }
}

TEST_F(MainWindowViewTest, ConnectionRowJoinsNamesInStateOrder) {
    state().setConnectedDevices({{"id-d", "Den"}, {"id-k", "Kitchen"}});
    state().setLastCommand("YT Play/Pause");
    redrawn();
    EXPECT_EQ(text("connectionText"), "Den, Kitchen");
    EXPECT_EQ(colour("connectionDot"), green);
    EXPECT_EQ(text("lastCommandText"), "YT Play/Pause");

    state().setConnectedDevices({});
    redrawn();
    EXPECT_EQ(text("connectionText"), "No devices connected");
    EXPECT_EQ(colour("connectionDot"), grey);
}

TEST_F(MainWindowViewTest, TrustedDeviceRowsShowHostNamesWithoutLocal) {
    state().setTrustedDevices({
        {"id-1", "A", "Living-Room-iPhone.local"},
        {"id-2", "B", "a.local.b.local"},
        {"id-3", "C", ""},
    });
    redrawn();

    const auto rows = items("trustedDeviceRow");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_FALSE(shown("noTrustedDevices"));
    const struct {
        const char* name;
        const char* host; // nullptr: no subtitle
    } expected[] = {{"A", "Living-Room-iPhone"}, {"B", "a.b"}, {"C", nullptr}};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(textOf(test::findItem(rows[i], "trustedDeviceName")), expected[i].name);
        auto* host = test::findItem(rows[i], "trustedDeviceHost");
        if (expected[i].host) {
            EXPECT_TRUE(host->isVisible());
            EXPECT_EQ(textOf(host), expected[i].host);
        } else {
            EXPECT_FALSE(host->isVisible()) << expected[i].name;
        }
        EXPECT_FALSE(test::findItem(rows[i], "trustedDeviceDot")->isVisible());
    }
}

// Connected is a matter of the device ID, so namesakes are told apart; the dots follow the
// connections as they come and go.
TEST_F(MainWindowViewTest, OnlyTheConnectedNamesakesShowTheGreenDot) {
    state().setTrustedDevices({{"id-1", "iPhone", "one.local"},
                               {"id-2", "iPhone", "two.local"},
                               {"id-3", "iPhone", "three.local"}});
    // The rows by their host names, with a dot or not.
    const auto dots = [&] {
        std::vector<std::string> shown;
        for (auto* row : items("trustedDeviceRow")) {
            auto* dot = test::findItem(row, "trustedDeviceDot");
            if (dot->isVisible())
                EXPECT_EQ(dot->property("color").value<QColor>(), green);
            shown.push_back(textOf(test::findItem(row, "trustedDeviceHost")).toStdString() +
                            (dot->isVisible() ? " *" : ""));
        }
        return shown;
    };

    state().setConnectedDevices({{"id-1", "iPhone"}, {"id-3", "iPhone"}});
    redrawn();
    EXPECT_THAT(dots(), testing::ElementsAre("one *", "two", "three *"));

    state().setConnectedDevices({{"id-2", "iPhone"}});
    redrawn();
    EXPECT_THAT(dots(), testing::ElementsAre("one", "two *", "three"));
}

TEST_F(MainWindowViewTest, PairingCardShowsWhileARequestIsPending) {
    state().startPairing("Ann's iPhone", "042917");
    redrawn();

    ASSERT_TRUE(shown("pairingCard"));
    EXPECT_EQ(text("pairingTitle"), "Pairing request from Ann's iPhone");
    EXPECT_EQ(text("pairingPin"), "042917");
    const auto pinFont = item("pairingPin")->property("font").value<QFont>();
    EXPECT_TRUE(pinFont.bold());
    EXPECT_EQ(pinFont.letterSpacing(), 4.0);
    EXPECT_GT(pinFont.pixelSize(),
              item("pairingTitle")->property("font").value<QFont>().pixelSize());
    EXPECT_EQ(text("pairingHint"), "Enter this PIN on the iPhone to approve.");
    EXPECT_LT(sceneY(item("pairingCard")) + item("pairingCard")->height(),
              sceneY(item("connectionTitle")));

    state().endPairing();
    redrawn();
    EXPECT_FALSE(shown("pairingCard"));
}

// The switch shows the state, which changes once the setting is on disk; clicking it does not
// loosen its hold on the state.
TEST_F(MainWindowViewTest, SwitchFollowsTheStateWhichChangesOnceTheSettingIsWritten) {
    auto* toggle = item("startAtLoginSwitch");
    const auto checked = [&] { return toggle->property("checked").toBool(); };
    std::vector<bool> entryAtStateChange;
    QObject::connect(&state(), &AppState::startAtLoginChanged, [&] {
        entryAtStateChange.push_back(QFileInfo::exists(XdgAutostartEntry::path()));
    });

    test::clickOn(toggle);
    ASSERT_TRUE(eventually([&] { return state().startAtLogin(); }));
    EXPECT_TRUE(checked());
    test::clickOn(toggle);
    ASSERT_TRUE(eventually([&] { return !state().startAtLogin(); }));
    EXPECT_FALSE(checked());
    EXPECT_THAT(entryAtStateChange, testing::ElementsAre(true, false));

    state().setStartAtLogin(true);
    EXPECT_TRUE(eventually(checked));
}

// The remove button works on a started container, whose store and session manager are real.
TEST_F(MainWindowViewTest, RemoveButtonRevokesTheDeviceAtOnce) {
    ProtectedStore store;
    TrustedDeviceStore trusted(store);
    test::waitFor(trusted.trust("id-den", "Den", "den.local"));
    test::waitFor(trusted.trust("id-kitchen", "Kitchen", "kitchen.local"));
    // No avahi-daemon can answer: nothing is advertised on the network.
    test::ScopedEnvironment systemBus("DBUS_SYSTEM_BUS_ADDRESS",
                                      "unix:path=/nonexistent/system_bus_socket");
    test::waitFor(container.start());
    redrawn();

    auto rows = items("trustedDeviceRow");
    ASSERT_EQ(rows.size(), 2u);
    auto* remove = test::findItem(rows[0], "removeButton");
    QTest::mouseMove(
        window(), remove->mapToScene(QPointF(remove->width() / 2, remove->height() / 2)).toPoint());
    auto* toolTip = remove->findChild<QObject*>("removeToolTip");
    ASSERT_TRUE(toolTip);
    EXPECT_TRUE(eventually([&] { return toolTip->property("visible").toBool(); }));
    EXPECT_EQ(toolTip->property("text").toString(), "Remove Den");

    test::clickOn(remove);
    ASSERT_TRUE(eventually([&] { return items("trustedDeviceRow").size() == 1; }));
    EXPECT_EQ(textOf(test::findItem(items("trustedDeviceRow")[0], "trustedDeviceName")), "Kitchen");
    test::waitFor(trusted.load());
    const auto remaining = trusted.allDevices();
    ASSERT_EQ(remaining.size(), 1u);
    EXPECT_EQ(remaining[0].deviceID(), "id-kitchen");
}

} // namespace
} // namespace zandivo

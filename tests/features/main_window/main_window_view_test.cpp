/*
 * Drives the real QML main window over an AppContainer that mostly stays unstarted. Each test sets
 * AppState directly and reads items back by object name: their texts, colours, visibility, order
 * on screen and WCAG contrast. A few tests start the container and then use TestPhone connections
 * or a real ProtectedStore, to check that the pairing buttons and keys answer phones and that
 * removal revokes a device after its undo time. The fixture builds ZandivoApp after WindowControl
 * and waits for the window to be exposed. On teardown, a started container is shut down from
 * inside the event loop.
 */
#include "app/app_container.h"
#include "core/security/protected_store.h"
#include "core/security/trusted_device_store.h"
#include "core/startup/linux/xdg_autostart_entry.h"
#include "features/main_window/window_control.h"
#include "features/main_window/zandivo_app.h"
#include "quick_items.h"
#include "support/scoped_environment.h"
#include "support/test_phone.h"
#include "support/wait_for.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QPalette>
#include <QSystemTrayIcon>
#include <algorithm>
#include <cmath>
#include <gmock/gmock.h>

namespace zandivo {
namespace {

using test::eventually;
using test::sceneY;
using test::textOf;

// Status colours that the tests compare with the items' "color" properties by exact value.
const QColor green("#2e7d32");
const QColor grey("#9e9e9e");
const QColor amber("#8c5000");
const QColor red("#b3261e");

// The real window over a container that has not started: the tests play the network side
// by setting the state.
class MainWindowViewTest : public testing::Test {
protected:
    void SetUp() override {
        windowControl.setUpWhenReady();
        app = std::make_unique<ZandivoApp>(container, windowControl);
        // Geometry and visibility checks need the window mapped on the X server first.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
    }

    // A session outlives its phone for a moment: a started container is shut down, which waits
    // for every session to end, before it goes.
    void TearDown() override {
        // A port of 0 means the container never started, so there are no sessions to wait for.
        if (container.listeningPort() == 0)
            return;
        // The zero-delay timer queues the shutdown so that it runs inside the event loop started
        // on the next line. The loop's exit code is expected to be 0.
        QTimer::singleShot(0, &container, [this] { container.shutdown(); });
        EXPECT_EQ(test::runUntilTheEventLoopEnds(), 0);
    }

    QQuickWindow* window() const { return app->window(); }
    // Answers the item with that object name under the window's content, or null. shown() handles
    // null, but text() and colour() do not.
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

// With no tray to bring a hidden window back, closing leaves it in the taskbar.
TEST_F(MainWindowViewTest, WithoutATrayClosingMinimisesTheWindow) {
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    window()->close();
    QTest::qWait(100);
    EXPECT_TRUE(window()->isVisible());
    EXPECT_TRUE(window()->windowStates().testFlag(Qt::WindowMinimized));

    windowControl.present();
    EXPECT_TRUE(
        eventually([&] { return !window()->windowStates().testFlag(Qt::WindowMinimized); }));
}

// WCAG's contrast ratio of two colours.
double contrast(const QColor& a, const QColor& b) {
    // The relative luminance: each channel is linearised and then weighted. For example, white is
    // 1.0 and black is 0.0, which gives (1 + 0.05) / (0 + 0.05) = 21, the highest possible ratio.
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) +
               0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // The lighter colour always goes on top, so the ratio is never below 1. The 4.5 asked for
    // below is the AA threshold for normal text.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The theme follows the system's palette, and every text stays readable (WCAG AA) in both.
TEST_F(MainWindowViewTest, EveryTextIsReadableInTheLightAndTheDarkTheme) {
    // These settings make every item in the table below exist: a pairing card, the PIN warning,
    // the advertising failure and the reachable address.
    state().setPairingRequests({{7, "Ann's iPhone", "192.168.1.7", "042917", false, false}});
    state().setPairingWarning("3 wrong PINs from 192.168.1.9");
    state().setBonjourAdvertising(false, "mDNS advertising failed: avahi-daemon is not running",
                                  true);
    state().setReachableAt("192.168.1.20:40123");
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        // The dark palette is set only on the second pass. The first pass runs with whatever
        // palette the application already has.
        if (dark) {
            QPalette palette;
            palette.setColor(QPalette::Window, QColor("#242424"));
            palette.setColor(QPalette::WindowText, QColor("#ffffff"));
            QGuiApplication::setPalette(palette);
        }
        redrawn();
        const QColor surface = window()->color();
        // This checks that the window's surface actually changed with the palette, so each pass
        // tests its own theme.
        EXPECT_EQ(surface.lightnessF() < 0.5, dark);
        // The header's background item holds the top bar's colour, which the title is measured
        // against.
        auto* toolBar = qvariant_cast<QQuickItem*>(window()->property("header"));
        const QColor topBar = qvariant_cast<QQuickItem*>(toolBar->property("background"))
                                  ->property("color")
                                  .value<QColor>();
        const struct {
            const char* text;
            QColor background;
        } cases[] = {
            {"topBarTitle", topBar},
            {"pairingTitle", colour("pairingCard")},
            {"pairingAddress", colour("pairingCard")},
            {"pairingPin", colour("pairingCard")},
            {"pairingStep", colour("pairingCard")},
            {"pairingWarningText", colour("pairingWarning")},
            {"connectionTitle", surface},
            {"connectionText", surface},
            {"lastCommandText", surface},
            {"trustedHeading", surface},
            {"noTrustedDevices", surface},
            {"startAtLoginTitle", surface},
            {"startAtLoginSubtitle", surface},
            {"reachableAtText", surface},
            {"advertisingText", surface},
        };
        for (const auto& c : cases)
            EXPECT_GE(contrast(colour(c.text), c.background), 4.5) << c.text;
    }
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
    EXPECT_LT(colour("noTrustedDevices").hslSaturationF(), 0.1) << "grey";
    EXPECT_TRUE(items("trustedDeviceRow").empty());
    EXPECT_EQ(text("startAtLoginTitle"), "Start at login");
    EXPECT_EQ(text("startAtLoginSubtitle"), "Launch Zandivo automatically when you sign in.");
    EXPECT_FALSE(item("startAtLoginSwitch")->property("checked").toBool());
    EXPECT_EQ(colour("advertisingDot"), red);
    EXPECT_EQ(text("advertisingText"), "mDNS advertising failed: Daemon not running");

    // Each item's bottom must be at or above the next item's top, so the list is ordered and no
    // two neighbours overlap.
    const char* order[] = {"connectionTitle",    "lastCommandTitle", "upperDivider",
                           "trustedHeading",     "noTrustedDevices", "lowerDivider",
                           "startAtLoginSwitch", "advertisingText"};
    for (std::size_t i = 1; i < std::size(order); ++i) {
        const auto* above = item(order[i - 1]);
        EXPECT_LE(sceneY(item(order[i - 1])) + above->height(), sceneY(item(order[i])))
            << order[i - 1] << " overlaps " << order[i];
    }
}

// Where phones reach us and whether they find us, in words and in a colour that means
// something, with a way to try again whenever something is wrong.
TEST_F(MainWindowViewTest, ReachabilityFollowsTheState) {
    struct Case {
        bool advertising;
        std::optional<QString> message;
        bool retrying;
        std::optional<QString> firewall;
        const char* text;
        QColor colour;
        bool retry;
    };
    // The dot and the text share one colour. Amber means the advertising is being retried and red
    // means it has failed. The retry button shows whenever advertising is off or a firewall
    // message is present, even while the dot stays green.
    const Case cases[] = {
        {true, std::nullopt, false, std::nullopt, "Listening on the local network", green, false},
        {false, "mDNS advertising failed: avahi-daemon is not running", true, std::nullopt,
         "mDNS advertising failed: avahi-daemon is not running", amber, true},
        {false, "mDNS advertising failed: boom", false, std::nullopt,
         "mDNS advertising failed: boom", red, true},
        {true, std::nullopt, false,
         "the firewall rule could not be added: firewalld is not running",
         "Listening on the local network", green, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        state().setBonjourAdvertising(c.advertising, c.message, c.retrying);
        state().setFirewallMessage(c.firewall);
        redrawn();
        EXPECT_EQ(text("advertisingText"), c.text);
        EXPECT_EQ(colour("advertisingDot"), c.colour);
        EXPECT_EQ(colour("advertisingText"), c.colour);
        EXPECT_EQ(shown("retryButton"), c.retry);
        EXPECT_EQ(shown("firewallText"), c.firewall.has_value());
        if (c.firewall)
            EXPECT_EQ(text("firewallText"), *c.firewall);
    }

    // No address was set in this test, so the fallback text shows until the next line sets one.
    EXPECT_EQ(text("reachableAtText"), "No network address");
    state().setReachableAt("192.168.1.20:40123");
    redrawn();
    EXPECT_EQ(text("reachableAtText"), "Reachable at 192.168.1.20:40123");
}

// Each state's colour reads at 4.5:1 or more on the window's background (WCAG AA), and the
// whole status stays in view at the window's smallest size.
TEST_F(MainWindowViewTest, ReachabilityColoursAreLegibleAndFitTheSmallestWindow) {
    const auto luminance = [](const QColor& colour) {
        const auto channel = [](double c) {
            return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
               0.0722 * channel(colour.blueF());
    };
    const QColor background = window()->color();
    // Each status colour is measured against the window's current colour with the same formula as
    // contrast().
    for (const QColor& colour : {green, amber, red}) {
        const double lighter = std::max(luminance(colour), luminance(background));
        const double darker = std::min(luminance(colour), luminance(background));
        EXPECT_GE((lighter + 0.05) / (darker + 0.05), 4.5) << colour.name().toStdString();
    }

    state().setBonjourAdvertising(false, "mDNS advertising failed: avahi-daemon is not running",
                                  true);
    state().setFirewallMessage("the firewall rule could not be added: firewalld is not running");
    state().setReachableAt("192.168.100.200:40123");
    // Every status line is set at once, which is the tallest case, and the window is shrunk to its
    // minimum of 420 by 480.
    window()->resize(window()->minimumSize());
    redrawn();
    // The window scrolls: the status is at the end of its content.
    const auto children = window()->findChildren<QQuickItem*>();
    const auto list = std::find_if(children.begin(), children.end(), [](QQuickItem* child) {
        return child->inherits("QQuickListView");
    });
    ASSERT_NE(list, children.end());
    // positionViewAtEnd is the ListView's own method, called through the meta-object because the
    // list is found by type, not by name.
    QMetaObject::invokeMethod(*list, "positionViewAtEnd");
    redrawn();
    for (const char* name : {"reachableAtText", "advertisingText", "retryButton", "firewallText"}) {
        const QQuickItem* shownItem = item(name);
        ASSERT_TRUE(shownItem && shownItem->isVisible()) << name;
        // Each item's rectangle in scene coordinates must lie within 0..width and 0..height, or
        // part of it would be clipped.
        const QRectF inScene = shownItem->mapRectToScene(shownItem->boundingRect());
        EXPECT_GE(inScene.left(), 0) << name;
        EXPECT_LE(inScene.right(), window()->width()) << name;
        EXPECT_GE(inScene.top(), 0) << name;
        EXPECT_LE(inScene.bottom(), window()->height()) << name;
    }
}

TEST_F(MainWindowViewTest, ConnectionRowJoinsNamesInStateOrder) {
    state().setConnectedDevices({{"id-d", "Den"}, {"id-k", "Kitchen"}});
    state().setLastCommand("YT Play/Pause");
    redrawn();
    // The names are joined with ", " in the order the state gives them. The dot is green while any
    // device is connected and grey when none are.
    EXPECT_EQ(text("connectionText"), "Den, Kitchen");
    EXPECT_EQ(colour("connectionDot"), green);
    EXPECT_EQ(text("lastCommandText"), "YT Play/Pause");

    state().setConnectedDevices({});
    redrawn();
    EXPECT_EQ(text("connectionText"), "No devices connected");
    EXPECT_EQ(colour("connectionDot"), grey);
}

TEST_F(MainWindowViewTest, TrustedDeviceRowsShowHostNamesWithoutLocal) {
    // ".local" is removed wherever it appears, so "a.local.b.local" becomes "a.b". An empty host
    // name hides the subtitle.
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
        // No device is connected in this test, so no row shows its dot.
        EXPECT_FALSE(test::findItem(rows[i], "trustedDeviceDot")->isVisible());
    }
}

// Connected is a matter of the device ID, so namesakes are told apart; the dots follow the
// connections as they come and go.
TEST_F(MainWindowViewTest, OnlyTheConnectedNamesakesShowTheGreenDot) {
    // Three devices share one name, so only their IDs can tell which ones are connected.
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

// One card per request, oldest first, each saying which step is still missing.
TEST_F(MainWindowViewTest, PairingCardsShowEveryRequestWithItsMissingStep) {
    // The fifth field is the PIN-entered flag, as pinEntered is read later. With it set, the step
    // asks for approval instead of the PIN. The third request has no name and sets its last flag,
    // so it reads "Unknown device" and its Allow button is disabled.
    state().setPairingRequests({{7, "Ann's iPhone", "192.168.1.7", "042917", false, false},
                                {8, "Den iPad", "192.168.1.8", "042917", true, false},
                                {9, "", "192.168.1.9", "042917", false, true}});
    redrawn();

    const auto cards = items("pairingCard");
    ASSERT_EQ(cards.size(), 3u);
    const struct {
        const char* title;
        const char* address;
        const char* step;
        bool allowEnabled;
    } expected[] = {
        {"Pairing request from Ann's iPhone", "192.168.1.7", "Enter 042 917 on the phone", true},
        {"Pairing request from Den iPad", "192.168.1.8", "Allow Den iPad to control this PC?",
         true},
        {"Pairing request from Unknown device", "192.168.1.9", "Enter 042 917 on the phone", false},
    };
    for (std::size_t i = 0; i < cards.size(); ++i) {
        SCOPED_TRACE(expected[i].title);
        EXPECT_EQ(textOf(test::findItem(cards[i], "pairingTitle")), expected[i].title);
        EXPECT_EQ(textOf(test::findItem(cards[i], "pairingAddress")), expected[i].address);
        // The PIN field shows the digits as given, while the step text groups them as "042 917".
        EXPECT_EQ(textOf(test::findItem(cards[i], "pairingPin")), "042917");
        EXPECT_EQ(textOf(test::findItem(cards[i], "pairingStep")), expected[i].step);
        EXPECT_EQ(textOf(test::findItem(cards[i], "allowButton")), "Allow");
        EXPECT_EQ(textOf(test::findItem(cards[i], "denyButton")), "Deny");
        EXPECT_EQ(test::findItem(cards[i], "allowButton")->isEnabled(), expected[i].allowEnabled);
    }
    const auto pinFont = test::findItem(cards[0], "pairingPin")->property("font").value<QFont>();
    EXPECT_TRUE(pinFont.bold());
    EXPECT_EQ(pinFont.letterSpacing(), 4.0);
    // The cards sit above the connection section, and the newest card still ends before it begins.
    EXPECT_LT(sceneY(cards.back()) + cards.back()->height(), sceneY(item("connectionTitle")));

    // One settled: the others keep their cards.
    state().setPairingRequests({{7, "Ann's iPhone", "192.168.1.7", "042917", true, false},
                                {9, "", "192.168.1.9", "042917", false, true}});
    redrawn();
    ASSERT_EQ(items("pairingCard").size(), 2u);
    EXPECT_EQ(textOf(test::findItem(items("pairingCard")[0], "pairingStep")),
              "Allow Ann's iPhone to control this PC?");

    state().setPairingRequests({});
    redrawn();
    EXPECT_TRUE(items("pairingCard").empty());
}

TEST_F(MainWindowViewTest, TheNoticeOfDataSetAsideShowsUntilDismissed) {
    EXPECT_FALSE(shown("storeNotice"));
    state().setStoreNotice("Zandivo's data could not be read and was set aside in /x; phones "
                           "must pair again");
    redrawn();
    ASSERT_TRUE(shown("storeNotice"));
    EXPECT_EQ(text("storeNoticeText"),
              "Zandivo's data could not be read and was set aside in /x; phones must pair again");
    EXPECT_LT(sceneY(item("storeNotice")), sceneY(item("connectionTitle")));
    // Dismissing clears the notice in AppState as well, not only on screen.
    test::clickOn(item("dismissStoreNoticeButton"));
    EXPECT_TRUE(eventually([&] { return !shown("storeNotice"); }));
    EXPECT_EQ(state().storeNotice(), std::nullopt);
}

TEST_F(MainWindowViewTest, AWarningAboutGuessedPinsShowsUntilDismissed) {
    EXPECT_FALSE(shown("pairingWarning"));
    state().setPairingWarning("3 wrong PINs from 192.168.1.7");
    redrawn();
    ASSERT_TRUE(shown("pairingWarning"));
    EXPECT_EQ(text("pairingWarningText"), "3 wrong PINs from 192.168.1.7");
    EXPECT_LT(sceneY(item("pairingWarning")), sceneY(item("connectionTitle")));
    test::clickOn(item("dismissWarningButton"));
    EXPECT_TRUE(eventually([&] { return !shown("pairingWarning"); }));
    EXPECT_EQ(state().pairingWarning(), std::nullopt);
}

// Real phones against a started container: the buttons and the keys of the oldest card are
// what lets a phone in or keeps it out.
TEST_F(MainWindowViewTest, AllowAndDenyOnTheOldestCardAnswerItsPhone) {
    // The system bus points at no socket, so no avahi-daemon can answer and nothing is advertised
    // on the network.
    test::ScopedEnvironment systemBus("DBUS_SYSTEM_BUS_ADDRESS",
                                      "unix:path=/nonexistent/system_bus_socket");
    test::waitFor(container.start());
    // The user comes to the window.
    window()->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window()));

    const struct {
        const char* name;
        std::function<void(QQuickItem* card)> answer;
        const char* heard;
    } rows[] = {
        {"Allow button",
         [](QQuickItem* card) { test::clickOn(test::findItem(card, "allowButton")); },
         R"({"type":"approved"})"},
        {"Deny button", [](QQuickItem* card) { test::clickOn(test::findItem(card, "denyButton")); },
         R"({"type":"denied"})"},
        {"Alt+A", [this](QQuickItem*) { QTest::keyClick(window(), Qt::Key_A, Qt::AltModifier); },
         R"({"type":"approved"})"},
        {"Alt+D", [this](QQuickItem*) { QTest::keyClick(window(), Qt::Key_D, Qt::AltModifier); },
         R"({"type":"denied"})"},
        {"Escape", [this](QQuickItem*) { QTest::keyClick(window(), Qt::Key_Escape); },
         R"({"type":"denied"})"},
    };
    int number = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string name = "Phone " + std::to_string(++number);
        // Each row uses a new phone named "Phone 1", "Phone 2" and so on, so the oldest card can
        // be matched by its title.
        test::TestPhone phone(container.listeningPort());
        phone.handshake(name, name);
        ASSERT_TRUE(phone.next());
        // A newer request waits behind it, untouched.
        test::TestPhone behind(container.listeningPort(), QStringLiteral("127.0.0.2"));
        behind.handshake("Behind", "behind");
        ASSERT_TRUE(behind.next());
        ASSERT_TRUE(eventually([&] { return items("pairingCard").size() == 2; }));
        redrawn();
        QQuickItem* oldest = items("pairingCard")[0];
        ASSERT_EQ(textOf(test::findItem(oldest, "pairingTitle")),
                  QString::fromStdString("Pairing request from " + name));
        // The phone sends the PIN that the state holds, as the user would read it off the card.
        // Only after pinEntered is set does the answer apply to it.
        phone.send(R"({"pin":")" + state().pairingRequests()[0].pin.toStdString() + R"("})");
        ASSERT_TRUE(eventually([&] { return state().pairingRequests()[0].pinEntered; }));

        row.answer(oldest);
        EXPECT_EQ(phone.next(), row.heard);
        ASSERT_TRUE(eventually([&] { return items("pairingCard").size() == 1; }));
        redrawn();
        EXPECT_EQ(textOf(test::findItem(items("pairingCard")[0], "pairingTitle")),
                  "Pairing request from Behind");
        // Only the oldest card was answered: the phone behind it hears nothing within 100 ms.
        EXPECT_FALSE(behind.hears(std::chrono::milliseconds(100)));
        // Its phone gives up: the next row starts with no card.
        behind.socket.abort();
        ASSERT_TRUE(eventually([&] { return items("pairingCard").empty(); }));
    }
}

// The switch shows the state, which changes once the setting is on disk; clicking it does not
// loosen its hold on the state.
TEST_F(MainWindowViewTest, SwitchFollowsTheStateWhichChangesOnceTheSettingIsWritten) {
    auto* toggle = item("startAtLoginSwitch");
    const auto checked = [&] { return toggle->property("checked").toBool(); };
    std::vector<bool> entryAtStateChange;
    // Records whether the autostart file exists at each state change. The expected sequence of
    // true then false shows that the state changes only after the setting is written or removed.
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

    // A change to the state that does not come from the switch still moves it, so clicking left
    // the binding in place.
    state().setStartAtLogin(true);
    EXPECT_TRUE(eventually(checked));
}

// The remove button works on a started container, whose store and session manager are real.
// The device goes only once the time to undo is over; a second click on the same place (a
// double click) takes the removal back instead of removing the next phone.
TEST_F(MainWindowViewTest, RemoveButtonRevokesTheDeviceOnceTheUndoTimeIsOver) {
    ProtectedStore store;
    TrustedDeviceStore trusted(store);
    // Two devices are trusted before the container starts, so the window loads them as two rows.
    test::waitFor(trusted.trust("id-den", "Den", "den.local"));
    test::waitFor(trusted.trust("id-kitchen", "Kitchen", "kitchen.local"));
    // No avahi-daemon can answer: nothing is advertised on the network.
    test::ScopedEnvironment systemBus("DBUS_SYSTEM_BUS_ADDRESS",
                                      "unix:path=/nonexistent/system_bus_socket");
    test::waitFor(container.start());
    redrawn();
    // Reloads the store on each call, so the IDs are the ones on disk and not a cached list.
    const auto trustedIDs = [&] {
        test::waitFor(trusted.load());
        std::vector<std::string> ids;
        for (const auto& device : trusted.allDevices())
            ids.push_back(device.deviceID());
        return ids;
    };

    auto rows = items("trustedDeviceRow");
    ASSERT_EQ(rows.size(), 2u);
    auto* remove = test::findItem(rows[0], "removeButton");
    // Hovering over the middle of the first row's remove button brings up its tool tip.
    QTest::mouseMove(
        window(), remove->mapToScene(QPointF(remove->width() / 2, remove->height() / 2)).toPoint());
    auto* toolTip = remove->findChild<QObject*>("removeToolTip");
    ASSERT_TRUE(toolTip);
    EXPECT_TRUE(eventually([&] { return toolTip->property("visible").toBool(); }));
    EXPECT_EQ(toolTip->property("text").toString(), "Remove Den");

    // Remove, then a second click where the button was: Undo sits there.
    test::clickOn(remove);
    auto* undo = test::findItem(rows[0], "undoButton");
    ASSERT_TRUE(eventually([&] { return undo->isVisible(); }));
    EXPECT_EQ(textOf(test::findItem(rows[0], "removedText")), "Den removed");
    EXPECT_FALSE(remove->isVisible());
    test::clickOn(undo);
    ASSERT_TRUE(eventually([&] { return remove->isVisible(); }));
    // Once undone, the device survives well past the undo time, and both rows remain.
    QTest::qWait(5500);
    EXPECT_THAT(trustedIDs(), testing::ElementsAre("id-den", "id-kitchen"));
    EXPECT_EQ(items("trustedDeviceRow").size(), 2u);

    test::clickOn(remove);
    // Four seconds after the click the store still holds both devices. Within the next five
    // seconds the row disappears and only Kitchen remains in the store.
    QTest::qWait(4000);
    EXPECT_THAT(trustedIDs(), testing::ElementsAre("id-den", "id-kitchen"));
    ASSERT_TRUE(
        eventually([&] { return items("trustedDeviceRow").size() == 1; }, std::chrono::seconds(5)));
    EXPECT_EQ(textOf(test::findItem(items("trustedDeviceRow")[0], "trustedDeviceName")), "Kitchen");
    EXPECT_THAT(trustedIDs(), testing::ElementsAre("id-kitchen"));
}

} // namespace
} // namespace zandivo

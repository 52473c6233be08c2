/*
 * Tests the tray icon and its menu against a real tray host and window manager on the test's X
 * server. The menu's first line, the icon's tooltip and its badge follow the container's state.
 * Show Window brings the main window back, and a pairing request posts a message by the icon. Quit
 * ends the event loop through the container's shutdown, and an icon created with no tray docks
 * once a tray starts.
 */
#include "app/app_container.h"
#include "features/main_window/window_control.h"
#include "features/main_window/zandivo_app.h"
#include "features/system_tray/tray_menu.h"
#include "platform/linux/window_manager.h"
#include "quick_items.h"
#include "support/child_process.h"
#include "support/scoped_environment.h"
#include "support/stderr_capture.h"
#include "support/tray_host.h"
#include "support/wait_for.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QTcpSocket>
#include <QTimer>
#include <gmock/gmock.h>

namespace zandivo {
namespace {

using test::eventually;

// Separators become "---", so a whole menu compares as one list.
std::vector<QString> menuTexts(const QMenu* menu) {
    std::vector<QString> texts;
    for (const auto* action : menu->actions())
        texts.push_back(action->isSeparator() ? "---" : action->text());
    return texts;
}

// A real tray host (trayer) and window manager (openbox) on the test's X server.
class TrayMenuTest : public testing::Test {
protected:
    void SetUp() override {
        windowManager = test::startWindowManager();
        trayHost = test::startTrayHost();
        // The tray host needs a moment to register, and init before that would find no tray.
        ASSERT_TRUE(eventually([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));
        tray.init();
        ASSERT_TRUE(tray.menu());
    }

    AppContainer container;
    WindowControl windowControl;
    std::unique_ptr<test::ChildProcess> windowManager;
    std::unique_ptr<test::ChildProcess> trayHost;
    // Declared after container and windowControl, which it takes by reference, because members are
    // built in declaration order.
    TrayMenu tray{container, windowControl};

    // Clicks the icon with a real pointer until its menu pops up: trayer may still move the
    // icon about just after docking it.
    bool openByClicking(const char* button) {
        // Up to five tries. Each waits for a docked geometry, allows 300 ms for the icon to
        // settle, then waits up to 1.5 s for the menu.
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (!eventually([&] { return !tray.icon().geometry().isEmpty(); }))
                return false;
            QTest::qWait(300);
            const QPoint centre = tray.icon().geometry().center();
            QProcess::execute("xdotool", {"mousemove", QString::number(centre.x()),
                                          QString::number(centre.y()), "click", button});
            if (QTest::qWaitFor([&] { return QApplication::activePopupWidget() == tray.menu(); },
                                1500))
                return true;
        }
        return false;
    }
};

TEST_F(TrayMenuTest, LeftAndRightClickOpenTheMenuWithTheConnectionStatus) {
    EXPECT_TRUE(tray.icon().isVisible());
    EXPECT_EQ(tray.icon().toolTip(), "Zandivo");
    EXPECT_EQ(menuTexts(tray.menu()),
              (std::vector<QString>{"No devices connected", "---", "Show Window", "Quit"}));

    container.state().setConnectedDevices({{"id-d", "Den"}, {"id-k", "Kitchen"}});
    // For xdotool, button 1 is the left button and 3 the right.
    for (const char* button : {"1", "3"}) {
        ASSERT_TRUE(openByClicking(button)) << "button " << button;
        const auto actions = tray.menu()->actions();
        // The status line is the first action and is never enabled.
        EXPECT_EQ(actions[0]->text(), "Connected: Den, Kitchen");
        EXPECT_FALSE(actions[0]->isEnabled());
        // The menu is closed and waited for, so the next click opens it afresh.
        tray.menu()->close();
        ASSERT_TRUE(eventually([] { return QApplication::activePopupWidget() == nullptr; }));
    }
}

TEST_F(TrayMenuTest, MenuIsRebuiltOnlyWhenTheConnectedNamesChange) {
    struct Step {
        std::function<void(AppState&)> change;
        bool rebuilt;
        const char* status;
    };
    // In each step, rebuilt says whether the old menu object is gone after the change. Reordering
    // the same devices, a new last command or a new trusted list keeps the menu, while a change in
    // the connected names builds a new one. The names are listed in the same order whatever order
    // they arrive in.
    const Step steps[] = {
        {[](AppState& s) {
             s.setConnectedDevices({{"id-d", "Den"}, {"id-k", "Kitchen"}});
         },
         true, "Connected: Den, Kitchen"},
        {[](AppState& s) {
             s.setConnectedDevices({{"id-k", "Kitchen"}, {"id-d", "Den"}});
         },
         false, "Connected: Den, Kitchen"},
        {[](AppState& s) { s.setLastCommand("Mute"); }, false, "Connected: Den, Kitchen"},
        {[](AppState& s) {
             s.setTrustedDevices({{"id-1", "Den", ""}});
         },
         false, "Connected: Den, Kitchen"},
        {[](AppState& s) {
             s.setConnectedDevices({{"id-d", "Den"}});
         },
         true, "Connected: Den"},
        {[](AppState& s) {
             s.setConnectedDevices({{"id-k", "Kitchen"}});
         },
         true, "Connected: Kitchen"},
        {[](AppState& s) { s.setConnectedDevices({}); }, true, "No devices connected"},
    };
    for (const auto& step : steps) {
        // The QPointer turns null once the old menu is deleted.
        const QPointer<QMenu> before = tray.menu();
        step.change(container.state());
        // Lets the event loop run any deferred deletion and rebuild before checking.
        QTest::qWait(20);
        EXPECT_EQ(before.isNull(), step.rebuilt) << step.status;
        EXPECT_EQ(tray.menu()->actions()[0]->text(), step.status);
    }
}

TEST_F(TrayMenuTest, ShowWindowBringsAClosedOrMinimisedWindowBackCurrent) {
    windowControl.setUpWhenReady();
    ZandivoApp app(container, windowControl);
    QQuickWindow* window = app.window();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    // Index 2, after the status line and the separator.
    const auto showWindow = tray.menu()->actions()[2];
    ASSERT_EQ(showWindow->text(), "Show Window");

    window->close();
    ASSERT_TRUE(eventually([&] { return !window->isVisible(); }));
    // Set while the window is closed, to see that the shown window reads the current state.
    container.state().setLastCommand("Mute");
    showWindow->trigger();
    ASSERT_TRUE(eventually([&] { return window->isVisible() && window->isActive(); }));
    EXPECT_TRUE(eventually([&] {
        return test::textOf(test::findItem(window->contentItem(), "lastCommandText")) == "Mute";
    }));

    // The second path: the window is minimised rather than closed, and Show Window must restore
    // and activate it too.
    window->showMinimized();
    ASSERT_TRUE(eventually([&] { return window->windowStates().testFlag(Qt::WindowMinimized); }));
    showWindow->trigger();
    EXPECT_TRUE(eventually([&] {
        return !window->windowStates().testFlag(Qt::WindowMinimized) && window->isVisible() &&
               window->isActive();
    }));
}

// The colour at the badge's place in the icon's lower right corner.
QColor badgeColour(const QSystemTrayIcon& icon) {
    const QImage image = icon.icon().pixmap(QSize(32, 32)).toImage();
    // A 32 by 32 pixmap is sampled at (24, 24).
    return image.pixelColor(image.width() - 8, image.height() - 8);
}

TEST_F(TrayMenuTest, IconAndTooltipTellTheConnectedPhonesAndAWaitingPairing) {
    // The badge colour before any change, which must come back once nothing is connected or
    // waiting.
    const QColor idle = badgeColour(tray.icon());
    struct Step {
        std::function<void(AppState&)> change;
        QColor badge;
        const char* toolTip;
    };
    const PairingRequest request{1, "Hall", "192.168.1.20", "123456", false, false};
    // Once a request waits, the pairing badge shows whether or not phones are connected, and the
    // tooltip joins both counts.
    const Step steps[] = {
        {[](AppState& s) {
             s.setConnectedDevices({{"id-d", "Den"}});
         },
         TrayMenu::connectedBadge, "Zandivo: 1 phone connected"},
        {[](AppState& s) {
             s.setConnectedDevices({{"id-d", "Den"}, {"id-k", "Kitchen"}});
         },
         TrayMenu::connectedBadge, "Zandivo: 2 phones connected"},
        {[&](AppState& s) { s.setPairingRequests({request}); }, TrayMenu::pairingBadge,
         "Zandivo: 2 phones connected, a pairing request waits"},
        {[](AppState& s) { s.setConnectedDevices({}); }, TrayMenu::pairingBadge,
         "Zandivo: a pairing request waits"},
        {[&](AppState& s) {
             // The same request twice still counts as two.
             s.setPairingRequests({request, request});
         },
         TrayMenu::pairingBadge, "Zandivo: 2 pairing requests wait"},
        {[](AppState& s) { s.setPairingRequests({}); }, idle, "Zandivo"},
    };
    for (const auto& step : steps) {
        step.change(container.state());
        EXPECT_EQ(tray.icon().toolTip(), step.toolTip);
        EXPECT_EQ(badgeColour(tray.icon()), step.badge) << step.toolTip;
    }
    // Both badges must differ from the idle colour, or the checks above could pass with no badge
    // drawn.
    EXPECT_NE(idle, TrayMenu::connectedBadge);
    EXPECT_NE(idle, TrayMenu::pairingBadge);
}

// The window comes up without the focus, so the icon tells the user as well.
TEST_F(TrayMenuTest, APairingRequestPostsANotification) {
    // Emitted directly, with no phone involved.
    emit container.pairingRequested("Kitchen");
    // Without a notification service, Qt shows the message as a balloon by the icon.
    QWidget* balloon = nullptr;
    // The balloon is found among visible top-level widgets by its Qt class name.
    ASSERT_TRUE(eventually([&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->isVisible() && widget->inherits("QBalloonTip"))
                balloon = widget;
        return balloon != nullptr;
    }));
    QStringList texts;
    for (const QLabel* label : balloon->findChildren<QLabel*>())
        texts.append(label->text());
    EXPECT_THAT(texts, testing::Contains("Pairing request"));
    EXPECT_THAT(texts, testing::Contains("Kitchen asks to control this PC. Allow or deny it in the "
                                         "Zandivo window."));
    balloon->close();
}

// Quit ends the program through the container's shutdown, and from then on the menu no longer
// follows the state.
TEST_F(TrayMenuTest, QuitShutsDownAndTheMenuStopsFollowingTheState) {
    // No avahi-daemon can answer: nothing is advertised on the network.
    test::ScopedEnvironment systemBus("DBUS_SYSTEM_BUS_ADDRESS",
                                      "unix:path=/nonexistent/system_bus_socket");
    // Starts the container so there is a listener, and keeps its port for the check after Quit.
    test::waitFor(container.start());
    const quint16 port = container.listeningPort();
    QAction* quit = tray.menu()->actions()[3];
    ASSERT_EQ(quit->text(), "Quit");

    // Quit is triggered from inside the event loop started below. giveUp ends that loop with -1
    // after 30 seconds, so a Quit that never exits fails the assertion instead of hanging.
    QTimer::singleShot(0, quit, &QAction::trigger);
    QTimer giveUp;
    QObject::connect(&giveUp, &QTimer::timeout, [] { QApplication::exit(-1); });
    giveUp.start(30000);
    ASSERT_EQ(QApplication::exec(), 0);
    QTcpSocket late;
    late.connectToHost(QStringLiteral("127.0.0.1"), port);
    late.waitForConnected(2000);
    // A refused connection shows that the shutdown closed the listener.
    EXPECT_EQ(late.error(), QAbstractSocket::ConnectionRefusedError);

    const QPointer<QMenu> before = tray.menu();
    container.state().setConnectedDevices({{"id-d", "Den"}});
    QTest::qWait(20);
    // After shutdown the menu is neither rebuilt nor updated.
    EXPECT_FALSE(before.isNull());
    EXPECT_EQ(tray.menu()->actions()[0]->text(), "No devices connected");
}

// At login the panel often starts after the program: the icon turns up in it all the same.
TEST(TrayMenuWithoutTrayTest, SaysSoOnceAndDocksInATrayThatStartsLater) {
    AppContainer container;
    WindowControl windowControl;
    TrayMenu tray(container, windowControl);
    // Capture starts before init, so the warning is caught.
    test::StderrCapture stderrLines;
    tray.init();
    EXPECT_THAT(stderrLines.lines(),
                testing::ElementsAre(
                    "No system tray available: Zandivo runs without a tray icon until one starts"));
    // Not docked yet, so the icon has no geometry.
    EXPECT_TRUE(tray.icon().geometry().isEmpty());
    ASSERT_TRUE(tray.menu());

    // The tray host starts only now, and within 10 seconds the icon must be docked.
    const auto trayHost = test::startTrayHost();
    EXPECT_TRUE(
        eventually([&] { return !tray.icon().geometry().isEmpty(); }, std::chrono::seconds(10)));
}

} // namespace
} // namespace zandivo

// The real program under a private X server with a window manager, as a user has it: a
// pairing request brings the window up, but the keyboard stays with the application the
// user is in, so the next command from a trusted phone still lands there.
// clang-format off: Qt and gmock come before the X11 headers, whose macros break them.
#include "support/listening_port.h"
#include "support/test_phone.h"
#include "support/tray_host.h"
#include "support/window_search.h"

#include <QProcess>
#include <QTest>
#include <algorithm>
#include <gmock/gmock.h>
// clang-format on

#include "platform/linux/window_manager.h"
#include "platform/linux/x11_test_window.h"
#include "support/child_process.h"
#include "support/xvfb.h"

#include <X11/Xatom.h>
#include <vector>

namespace zandivo {
namespace {

using test::eventually;
using namespace std::chrono_literals;

// A window list property of the root window (_NET_CLIENT_LIST_STACKING, bottom to top).
std::vector<Window> rootWindows(Display* display, const char* name) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    std::vector<Window> windows;
    if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, name, False),
                           0, 1024, False, XA_WINDOW, &type, &format, &count, &remaining,
                           &data) == Success &&
        type == XA_WINDOW && format == 32) {
        const auto* items = reinterpret_cast<const unsigned long*>(data);
        windows.assign(items, items + count);
    }
    if (data)
        XFree(data);
    return windows;
}

Window focusOf(Display* display) {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    return focus;
}

bool viewable(Display* display, Window window) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

// What the window manager does when the user clicks a window's close button.
void askToClose(Display* display, Window window) {
    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = window;
    request.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    request.xclient.format = 32;
    request.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    request.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &request);
    XFlush(display);
}

class ProgramPairingTest : public testing::Test {
protected:
    void SetUp() override {
        test::Xvfb::shared();
        windowManager = test::startWindowManager();
        observer = std::make_unique<test::X11TestWindow>();

        // With a tray, closing the window hides it (without one it is minimised instead).
        trayHost = test::startTrayHost();

        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "xcb");
        environment.remove("DBUS_SESSION_BUS_ADDRESS");
        environment.insert("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket");
        program.setProcessEnvironment(environment);
        program.start(ZANDIVO_PROGRAM, {});
        ASSERT_TRUE(program.waitForStarted());
        ASSERT_TRUE(eventually(
            [&] {
                const auto listening = test::listeningPort(static_cast<pid_t>(program.processId()));
                port = listening.value_or(0);
                return port != 0;
            },
            10s));
        ASSERT_TRUE(eventually([&] { return (window = programWindow()) != None; }, 10s));
    }

    void TearDown() override {
        program.terminate();
        program.waitForFinished(10000);
    }

    // The program's main window, once it is shown.
    Window programWindow() {
        // Its tray icon is a small window of the same name.
        for (const QString& id :
             test::findWindows({"--onlyvisible", "--pid", QString::number(program.processId()),
                                "--name", "^Zandivo$"})) {
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(observer->display(), id.toULong(), &attributes) &&
                attributes.width > 100)
                return id.toULong();
        }
        return None;
    }

    // Stacked above the user's window (the tray's dock stays above both).
    bool aboveObserver(Window client) {
        const auto stacking = rootWindows(observer->display(), "_NET_CLIENT_LIST_STACKING");
        const auto position = [&](Window w) {
            return std::find(stacking.begin(), stacking.end(), w);
        };
        return position(client) != stacking.end() && position(client) > position(observer->id());
    }

    std::unique_ptr<test::ChildProcess> windowManager;
    std::unique_ptr<test::ChildProcess> trayHost;
    std::unique_ptr<test::X11TestWindow> observer;
    QProcess program;
    quint16 port = 0;
    Window window = None;
};

TEST_F(ProgramPairingTest, APairingRequestRaisesTheWindowButLeavesTheKeyboardWhereItIs) {
    // The user closed the window and works in another application.
    // A window that has only just appeared may not take the request yet: ask until it goes.
    ASSERT_TRUE(eventually([&] {
        askToClose(observer->display(), window);
        return !viewable(observer->display(), window);
    }));
    observer->takeFocus();
    ASSERT_EQ(focusOf(observer->display()), observer->id());

    test::TestPhone phone(port);
    phone.handshake("Kitchen", "A1");
    EXPECT_THAT(phone.next(), testing::Optional(testing::StartsWith(R"({"type":"challenge")")));
    EXPECT_TRUE(eventually([&] { return viewable(observer->display(), window); }));
    EXPECT_TRUE(eventually([&] { return aboveObserver(window); }))
        << "raised above the user's window";
    // Time for a focus change to arrive, had there been one.
    QTest::qWait(500);
    EXPECT_EQ(focusOf(observer->display()), observer->id());
    EXPECT_THAT(rootWindows(observer->display(), "_NET_ACTIVE_WINDOW"),
                testing::ElementsAre(observer->id()));
}

} // namespace
} // namespace zandivo

// clang-format off: gmock comes before the X11 headers, whose None and Bool macros break it.
#include <gmock/gmock.h>
// clang-format on

#include "core/commands/command_executor.h"
#include "platform/linux/window_manager.h"
#include "platform/linux/x11_test_window.h"
#include "platform/window_system.h"
#include "support/child_process.h"
#include "support/xvfb.h"

#include <memory>

// Minimize and close of the foreground window under a real Xvfb, with and without a
// window manager.
namespace zandivo {
namespace {

class X11Windows : public testing::Test {
protected:
    static void SetUpTestSuite() { test::Xvfb::shared(); }

    platform::WindowSystem& windows = platform::nativeWindowSystem();
    const CommandExecutor executor;
};

using WithoutWindowManager = X11Windows;

TEST_F(WithoutWindowManager, NoFocusedWindowIsNoForegroundWindow) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    for (const Window focus : {Window{PointerRoot}, Window{None}, DefaultRootWindow(display)}) {
        XSetInputFocus(display, focus, RevertToPointerRoot, CurrentTime);
        XSync(display, False);

        EXPECT_EQ(windows.foreground(), 0u) << focus;
        EXPECT_EQ(executor.execute(RemoteCommand("minimizeFrontmostWindow")).status(), "failure");
        EXPECT_EQ(executor.execute(RemoteCommand("closeFrontmostWindow")).status(), "failure");
    }
    XCloseDisplay(display);
}

TEST_F(WithoutWindowManager, ForegroundIsTheFocusedWindowAndCloseStillReachesIt) {
    test::X11TestWindow window;

    EXPECT_EQ(windows.foreground(), window.id());
    EXPECT_EQ(executor.execute(RemoteCommand("closeFrontmostWindow")), CommandResult::success);
    EXPECT_TRUE(window.receivesDeleteWindow());
}

// Nothing can iconify a window without a manager; the request is still made and answered.
TEST_F(WithoutWindowManager, MinimizeSucceedsWithAFocusedWindow) {
    test::X11TestWindow window;

    EXPECT_EQ(executor.execute(RemoteCommand("minimizeFrontmostWindow")), CommandResult::success);
}

class WithOpenbox : public X11Windows {
protected:
    void SetUp() override { _openbox = test::startWindowManager(); }

private:
    std::unique_ptr<test::ChildProcess> _openbox;
};

TEST_F(WithOpenbox, ForegroundIsTheActiveWindow) {
    test::X11TestWindow first;
    test::X11TestWindow second;
    first.takeFocus();

    EXPECT_EQ(windows.foreground(), first.id());
}

TEST_F(WithOpenbox, MinimizeIconifiesTheActiveWindow) {
    test::X11TestWindow window;

    EXPECT_EQ(executor.execute(RemoteCommand("minimizeFrontmostWindow")), CommandResult::success);
    EXPECT_TRUE(window.becomesIconic());
}

TEST_F(WithOpenbox, CloseAsksTheActiveWindowToClose) {
    test::X11TestWindow window;

    EXPECT_EQ(executor.execute(RemoteCommand("closeFrontmostWindow")), CommandResult::success);
    EXPECT_TRUE(window.receivesDeleteWindow());
}

} // namespace
} // namespace zandivo

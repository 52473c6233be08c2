// The window actions against the windows that make them hard: one whose thread has stopped
// pumping messages, one that is gone, and the shell's own.
#include "base/error.h"
#include "platform/window_system.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <gmock/gmock.h>
#include <string>
#include <thread>

namespace zandivo::platform {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::ThrowsMessage;

using Action = void (*)(WindowSystem&, WindowHandle);
const Action minimizeAction = [](WindowSystem& windows, WindowHandle window) {
    windows.minimize(window);
};
const Action closeAction = [](WindowSystem& windows, WindowHandle window) {
    windows.close(window);
};

WindowHandle handleOf(HWND window) {
    return reinterpret_cast<WindowHandle>(window);
}

// Counts the close requests of the windows of a class, which refuse to close.
std::atomic<int> closeRequests = 0;

LRESULT CALLBACK recordingProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CLOSE) {
        ++closeRequests;
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// A hidden top-level window of the class `className`, registered in this process.
HWND recordingWindow(const wchar_t* className) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = recordingProcedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = className;
    RegisterClassW(&windowClass); // fails harmlessly when registered before
    return CreateWindowExW(0, className, L"recording", WS_OVERLAPPEDWINDOW, 50, 50, 200, 100,
                           nullptr, nullptr, windowClass.hInstance, nullptr);
}

void dispatchPendingMessages() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&message);
}

// A shown window whose thread stops pumping messages until released, as a program does that
// hangs; released, it pumps again until the object is destroyed.
class HungWindow {
public:
    HungWindow() {
        std::promise<HWND> created;
        _thread = std::thread([this, &created] {
            const HWND window = recordingWindow(L"ZandivoHungWindow");
            ShowWindow(window, SW_SHOWNORMAL);
            dispatchPendingMessages();
            created.set_value(window);
            WaitForSingleObject(_released, INFINITE);
            while (MsgWaitForMultipleObjects(1, &_finished, FALSE, INFINITE, QS_ALLINPUT) !=
                   WAIT_OBJECT_0)
                dispatchPendingMessages();
        });
        _window = created.get_future().get();
    }
    ~HungWindow() {
        release();
        SetEvent(_finished);
        _thread.join();
        CloseHandle(_released);
        CloseHandle(_finished);
    }
    HungWindow(const HungWindow&) = delete;
    HungWindow& operator=(const HungWindow&) = delete;

    HWND handle() const { return _window; }
    void release() { SetEvent(_released); }

private:
    HANDLE _released = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE _finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HWND _window = nullptr;
    std::thread _thread;
};

bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    return done();
}

struct HungCase {
    std::string name;
    Action act;
    std::function<bool(HWND)> happened; // once the window's thread pumps again
};
void PrintTo(const HungCase& row, std::ostream* out) {
    *out << row.name;
}

class ActionsOnAHungWindow : public testing::TestWithParam<HungCase> {};

// A call that waited for the hung thread would still wait long after it should have returned;
// once released, the thread carries the request out.
TEST_P(ActionsOnAHungWindow, ReturnAtOnceAndHappenWhenItPumpsAgain) {
    closeRequests = 0;
    HungWindow window;

    auto acting = std::async(std::launch::async, [&] {
        GetParam().act(nativeWindowSystem(), handleOf(window.handle()));
    });
    const bool returned = acting.wait_for(10s) == std::future_status::ready;
    window.release();
    acting.get();

    EXPECT_TRUE(returned) << "the call waited for the hung window's thread";
    EXPECT_TRUE(eventually([&] { return GetParam().happened(window.handle()); }));
}

INSTANTIATE_TEST_SUITE_P(
    MinimizeAndClose, ActionsOnAHungWindow,
    testing::Values(HungCase{"Minimize", minimizeAction,
                             [](HWND window) { return IsIconic(window) != 0; }},
                    HungCase{"Close", closeAction, [](HWND) { return closeRequests == 1; }}),
    [](const auto& row) { return row.param.name; });

TEST(WindowActions, OnAWindowThatIsGoneFailWithTheSystemsError) {
    const HWND gone = CreateWindowExW(0, L"STATIC", L"gone", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                      nullptr, nullptr);
    ASSERT_NE(gone, nullptr);
    DestroyWindow(gone);

    EXPECT_THAT([&] { nativeWindowSystem().close(handleOf(gone)); },
                ThrowsMessage<Error>(HasSubstr("PostMessageW failed (error 1400)")));
    EXPECT_THAT([&] { nativeWindowSystem().minimize(handleOf(gone)); },
                ThrowsMessage<Error>(HasSubstr("ShowWindowAsync failed (error 1400)")));
}

struct ShellCase {
    std::string name;
    std::function<HWND()> window;
};
void PrintTo(const ShellCase& row, std::ostream* out) {
    *out << row.name;
}

class ShellWindows : public testing::TestWithParam<ShellCase> {};

// WM_CLOSE to the desktop or the taskbar would open the shut-down dialog.
TEST_P(ShellWindows, AreNeitherMinimizedNorClosed) {
    closeRequests = 0;
    const HWND window = GetParam().window();
    if (window == nullptr)
        GTEST_SKIP() << "this system has no such window";

    for (const Action act : {minimizeAction, closeAction}) {
        EXPECT_THAT([&] { act(nativeWindowSystem(), handleOf(window)); },
                    ThrowsMessage<Error>(HasSubstr("the desktop or the taskbar")));
    }

    dispatchPendingMessages();
    EXPECT_EQ(closeRequests.load(), 0);
    EXPECT_FALSE(IsIconic(window));
}

INSTANTIATE_TEST_SUITE_P(
    OfTheShell, ShellWindows,
    testing::Values(ShellCase{"Desktop", [] { return GetDesktopWindow(); }},
                    ShellCase{"ShellWindow", [] { return GetShellWindow(); }},
                    ShellCase{"Progman", [] { return recordingWindow(L"Progman"); }},
                    ShellCase{"WorkerW", [] { return recordingWindow(L"WorkerW"); }},
                    ShellCase{"Taskbar", [] { return recordingWindow(L"Shell_TrayWnd"); }},
                    ShellCase{"SecondaryTaskbar",
                              [] { return recordingWindow(L"Shell_SecondaryTrayWnd"); }}),
    [](const auto& row) { return row.param.name; });

} // namespace
} // namespace zandivo::platform

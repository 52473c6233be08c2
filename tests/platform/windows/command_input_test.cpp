#include "core/commands/win_input.h"
#include "core/commands/window_controller.h"
#include "platform/key_injection.h"
#include "platform/window_system.h"

#include <windows.h>
#include <chrono>
#include <functional>
#include <gmock/gmock.h>
#include <string>
#include <vector>

// The native records reach a focused Win32 window through the real SendInput, and the window
// actions reach it through ShowWindow and PostMessageW (under Wine, on an X display).
namespace zandivo {
namespace {

struct KeyMessage {
    WPARAM vk;
    bool up;
    bool extended; // lParam bit 24

    bool operator==(const KeyMessage&) const = default;
};

void PrintTo(const KeyMessage& key, std::ostream* out) {
    *out << (key.up ? "up " : "down ") << key.vk << (key.extended ? " extended" : "");
}

KeyMessage down(WPARAM vk, bool extended = false) {
    return {vk, false, extended};
}
KeyMessage up(WPARAM vk, bool extended = false) {
    return {vk, true, extended};
}

// A top-level window that takes the focus and records the keys and close requests it gets.
class ObserverWindow {
public:
    ObserverWindow() {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = &ObserverWindow::_procedure;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"ZandivoObserver";
        RegisterClassW(&windowClass); // fails harmlessly when a previous test registered it
        _window = CreateWindowExW(0, L"ZandivoObserver", L"observer", WS_OVERLAPPEDWINDOW, 50, 50,
                                  300, 200, nullptr, nullptr, windowClass.hInstance, nullptr);
        SetWindowLongPtrW(_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        ShowWindow(_window, SW_SHOWNORMAL);
        SetForegroundWindow(_window);
        SetFocus(_window);
        if (!pumpUntil([&] { return GetForegroundWindow() == _window && GetFocus() == _window; }))
            ADD_FAILURE() << "the observer window did not get the focus";
    }
    // The window stays until the process ends: under Wine without a window manager,
    // DestroyWindow waits two seconds for a withdrawn state that never comes.
    ~ObserverWindow() { SetWindowLongPtrW(_window, GWLP_USERDATA, 0); }
    ObserverWindow(const ObserverWindow&) = delete;
    ObserverWindow& operator=(const ObserverWindow&) = delete;

    HWND handle() const { return _window; }

    // Dispatches this thread's messages until `done` holds or five seconds pass.
    bool pumpUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            MSG message;
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageW(&message);
            if (done())
                return true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            MsgWaitForMultipleObjects(0, nullptr, FALSE,
                                      static_cast<DWORD>(std::min<long long>(left.count(), 50)),
                                      QS_ALLINPUT);
        }
    }

    std::vector<KeyMessage> keys;
    int closeRequests = 0;

private:
    static LRESULT CALLBACK _procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        auto* self = reinterpret_cast<ObserverWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self) {
            switch (message) {
            case WM_KEYDOWN:
            case WM_SYSKEYDOWN:
            case WM_KEYUP:
            case WM_SYSKEYUP:
                self->keys.push_back({wParam, message == WM_KEYUP || message == WM_SYSKEYUP,
                                      ((lParam >> 24) & 1) != 0});
                return 0;
            case WM_CLOSE: // recorded, and the window refuses to close
                ++self->closeRequests;
                return 0;
            }
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }

    HWND _window;
};

class Win32Input : public testing::Test {
protected:
    ObserverWindow window;
    WinInput input{platform::sendInput};

    void expectKeys(const std::vector<KeyMessage>& expected) {
        window.pumpUntil([&] { return window.keys.size() >= expected.size(); });
        EXPECT_THAT(window.keys, testing::ElementsAreArray(expected));
    }
};

struct SequenceCase {
    std::string name;
    std::function<bool(const WinInput&)> send;
    std::vector<KeyMessage> keys;
};
void PrintTo(const SequenceCase& row, std::ostream* out) {
    *out << row.name;
}

class KeySequences : public Win32Input, public testing::WithParamInterface<SequenceCase> {};

TEST_P(KeySequences, AreTakenWholeAndReachTheFocusedWindow) {
    EXPECT_TRUE(GetParam().send(input));
    expectKeys(GetParam().keys);
}

INSTANTIATE_TEST_SUITE_P(
    ThroughSendInput, KeySequences,
    testing::Values(
        SequenceCase{
            "LetterK", [](const WinInput& in) { return in.sendKey(75); }, {down(75), up(75)}},
        SequenceCase{"ControlRight",
                     [](const WinInput& in) { return in.sendKey(39, {17}); },
                     {down(17), down(39, true), up(39, true), up(17)}},
        SequenceCase{"ShiftOemPlus",
                     [](const WinInput& in) { return in.sendKey(187, {16}); },
                     {down(16), down(187), up(187), up(16)}},
        SequenceCase{"AltShiftB",
                     [](const WinInput& in) {
                         return in.sendKey(66, {18, 16});
                     },
                     {down(18), down(16), down(66), up(66), up(16), up(18)}},
        SequenceCase{"F11AndSpace",
                     [](const WinInput& in) { return in.sendKey(122) && in.sendKey(32); },
                     {down(122), up(122), down(32), up(32)}},
        SequenceCase{
            "MediaKeys",
            [](const WinInput& in) {
                return in.sendKey(179) && in.sendKey(178) && in.sendKey(173);
            },
            {down(179, true), up(179, true), down(178), up(178), down(173, true), up(173, true)}},
        SequenceCase{"VolumeTaps",
                     [](const WinInput& in) { return in.tapRepeated(175, 2); },
                     {down(175, true), up(175, true), down(175, true), up(175, true)}}),
    [](const auto& row) { return row.param.name; });

TEST_F(Win32Input, ForegroundIsTheFocusedWindow) {
    EXPECT_EQ(platform::nativeWindowSystem().foreground(),
              reinterpret_cast<platform::WindowHandle>(window.handle()));
}

TEST_F(Win32Input, MinimizeForegroundMinimizesIt) {
    EXPECT_TRUE(WindowController(platform::nativeWindowSystem()).minimizeForeground());
    EXPECT_TRUE(window.pumpUntil([&] { return IsIconic(window.handle()) != 0; }));
}

TEST_F(Win32Input, CloseForegroundPostsWmClose) {
    EXPECT_TRUE(WindowController(platform::nativeWindowSystem()).closeForeground());
    EXPECT_TRUE(window.pumpUntil([&] { return window.closeRequests == 1; }));
    EXPECT_TRUE(IsWindow(window.handle())); // the owner decided to stay open
}

} // namespace
} // namespace zandivo

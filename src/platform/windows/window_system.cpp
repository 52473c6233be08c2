#include "platform/window_system.h"

#include <windows.h>

namespace zandivo::platform {
namespace {

HWND toHwnd(WindowHandle window) {
    return reinterpret_cast<HWND>(window);
}

class Win32WindowSystem final : public WindowSystem {
public:
    WindowHandle foreground() override {
        return reinterpret_cast<WindowHandle>(::GetForegroundWindow());
    }

    void minimize(WindowHandle window) override { ::ShowWindow(toHwnd(window), SW_MINIMIZE); }

    // Posted, not sent: the window's owner decides, and a hung owner cannot block us.
    void close(WindowHandle window) override { ::PostMessageW(toHwnd(window), WM_CLOSE, 0, 0); }
};

} // namespace

WindowSystem& nativeWindowSystem() {
    static Win32WindowSystem windows;
    return windows;
}

} // namespace zandivo::platform

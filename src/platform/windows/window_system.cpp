#include "platform/window_system.h"

#include "base/error.h"

#include <windows.h>

#include <array>
#include <string_view>

namespace zandivo::platform {
namespace {

HWND toHwnd(WindowHandle window) {
    return reinterpret_cast<HWND>(window);
}

// The desktop and the taskbar: WM_CLOSE to them opens the shut-down dialog, and minimizing
// them hides the user's own desktop.
bool isShellWindow(HWND window) {
    if (window == GetDesktopWindow() || window == GetShellWindow())
        return true;
    constexpr std::array<std::wstring_view, 4> shellClasses{
        L"Progman", L"WorkerW", L"Shell_TrayWnd", L"Shell_SecondaryTrayWnd"};
    wchar_t name[64];
    const int length = GetClassNameW(window, name, static_cast<int>(std::size(name)));
    const std::wstring_view className(name, length > 0 ? static_cast<std::size_t>(length) : 0);
    for (const std::wstring_view shellClass : shellClasses) {
        if (className == shellClass)
            return true;
    }
    return false;
}

void refuseShellWindow(HWND window) {
    if (isShellWindow(window))
        throw Error("The foreground window is the desktop or the taskbar, which are left alone");
}

class Win32WindowSystem final : public WindowSystem {
public:
    WindowHandle foreground() override {
        return reinterpret_cast<WindowHandle>(::GetForegroundWindow());
    }

    // ShowWindow waits for the window's thread, which may be hung; ShowWindowAsync only queues
    // the request.
    void minimize(WindowHandle window) override {
        const HWND hwnd = toHwnd(window);
        refuseShellWindow(hwnd);
        // For a window of this thread the answer is whether it was visible, with no error set.
        SetLastError(ERROR_SUCCESS);
        if (!::ShowWindowAsync(hwnd, SW_MINIMIZE)) {
            const DWORD code = GetLastError();
            if (code != ERROR_SUCCESS)
                throw Error("ShowWindowAsync failed", code);
        }
    }

    // Posted, not sent: the window's owner decides, and a hung owner cannot block us.
    void close(WindowHandle window) override {
        const HWND hwnd = toHwnd(window);
        refuseShellWindow(hwnd);
        if (!::PostMessageW(hwnd, WM_CLOSE, 0, 0))
            throw Error("PostMessageW failed", GetLastError());
    }
};

} // namespace

WindowSystem& nativeWindowSystem() {
    static Win32WindowSystem windows;
    return windows;
}

} // namespace zandivo::platform

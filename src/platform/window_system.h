#pragma once

#include <cstdint>

// The foreground window and the two things done to it: minimize and ask to close.
namespace zandivo::platform {

// An HWND on Windows, an X11 Window id on Linux; 0 means none.
using WindowHandle = std::uintptr_t;

class WindowSystem {
public:
    virtual ~WindowSystem() = default;

    // The window that has the user's attention, 0 when there is none (or no display).
    virtual WindowHandle foreground() = 0;
    // Both act without waiting for the window's owner, which may be hung. They throw
    // zandivo::Error with the reason when the system refuses, or when the window is one of the
    // shell's own (the desktop, the taskbar).
    virtual void minimize(WindowHandle window) = 0;
    // Asks the window's owner to close it; the owner may refuse.
    virtual void close(WindowHandle window) = 0;
};

// The platform's window system, one per process.
WindowSystem& nativeWindowSystem();

} // namespace zandivo::platform

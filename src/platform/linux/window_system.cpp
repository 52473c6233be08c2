#include "platform/window_system.h"

#include "platform/linux/x11_display.h"
#include "platform/linux/x11_error_trap.h"

#include <X11/Xatom.h>
#include <algorithm>
#include <optional>
#include <vector>

// The foreground window of an X11 desktop. With an EWMH window manager its
// _NET_ACTIVE_WINDOW and _NET_CLOSE_WINDOW; without one, the input focus and the
// WM_DELETE_WINDOW message that a window manager would send.
namespace zandivo::platform {
namespace {

Atom atom(Display* display, const char* name) {
    return XInternAtom(display, name, False);
}

// A 32-bit-format property as a list of values; absent when the window or property does not exist.
std::optional<std::vector<unsigned long>> property(Display* display, Window window, Atom name,
                                                   Atom type) {
    X11ErrorTrap trap(display);
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display, window, name, 0, 4096, False, type, &actualType,
                                          &actualFormat, &count, &remaining, &data);
    if (status != Success || trap.failed() || actualType != type || actualFormat != 32) {
        if (data)
            XFree(data);
        return std::nullopt;
    }
    // Xlib hands 32-bit items back as longs.
    const auto* items = reinterpret_cast<const unsigned long*>(data);
    std::vector<unsigned long> values(items, items + count);
    XFree(data);
    return values;
}

// Whether a running EWMH window manager supports `hint`. The check window's pointer to
// itself tells a live manager from the stale properties of one that has exited.
bool windowManagerSupports(Display* display, Atom hint) {
    const Window root = DefaultRootWindow(display);
    const Atom check = atom(display, "_NET_SUPPORTING_WM_CHECK");
    const auto fromRoot = property(display, root, check, XA_WINDOW);
    if (!fromRoot || fromRoot->size() != 1)
        return false;
    const auto fromItself =
        property(display, static_cast<Window>(fromRoot->front()), check, XA_WINDOW);
    if (!fromItself || *fromItself != *fromRoot)
        return false;
    const auto supported = property(display, root, atom(display, "_NET_SUPPORTED"), XA_ATOM);
    return supported && std::find(supported->begin(), supported->end(), hint) != supported->end();
}

void sendClientMessage(Display* display, Window target, long mask, Window window, Atom type,
                       long first, long second) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    event.xclient.data.l[0] = first;
    event.xclient.data.l[1] = second;
    XSendEvent(display, target, False, mask, &event);
}

class X11WindowSystem final : public WindowSystem {
public:
    WindowHandle foreground() override {
        Display* display = x11Display();
        if (!display)
            return 0;
        const Atom activeWindow = atom(display, "_NET_ACTIVE_WINDOW");
        if (windowManagerSupports(display, activeWindow)) {
            const auto active =
                property(display, DefaultRootWindow(display), activeWindow, XA_WINDOW);
            return active && active->size() == 1 ? active->front() : 0;
        }
        Window focus = None;
        int revertTo = 0;
        XGetInputFocus(display, &focus, &revertTo);
        if (focus == None || focus == PointerRoot || focus == DefaultRootWindow(display))
            return 0;
        return focus;
    }

    void minimize(WindowHandle window) override {
        Display* display = x11Display();
        if (!display)
            return;
        X11ErrorTrap trap(display);
        XIconifyWindow(display, static_cast<Window>(window), DefaultScreen(display));
    }

    void close(WindowHandle window) override {
        Display* display = x11Display();
        if (!display)
            return;
        const Atom closeWindow = atom(display, "_NET_CLOSE_WINDOW");
        const bool byWindowManager = windowManagerSupports(display, closeWindow);
        X11ErrorTrap trap(display);
        if (byWindowManager) {
            constexpr long sourceIsPager = 2; // the request comes from a tool acting for the user
            sendClientMessage(display, DefaultRootWindow(display),
                              SubstructureRedirectMask | SubstructureNotifyMask,
                              static_cast<Window>(window), closeWindow, CurrentTime, sourceIsPager);
        } else {
            sendClientMessage(display, static_cast<Window>(window), NoEventMask,
                              static_cast<Window>(window), atom(display, "WM_PROTOCOLS"),
                              static_cast<long>(atom(display, "WM_DELETE_WINDOW")), CurrentTime);
        }
    }
};

} // namespace

WindowSystem& nativeWindowSystem() {
    static X11WindowSystem windows;
    return windows;
}

} // namespace zandivo::platform

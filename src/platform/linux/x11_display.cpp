/*
 * Opens the X connection on first use and keeps it in a function-local static. Each call also
 * drains the queued events, so keyboard mapping changes reach Xlib's tables. openDisplay
 * subscribes to XKB map changes and stores their event code for the drain loop to match.
 */
#include "platform/linux/x11_display.h"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>

namespace zandivo::platform {

namespace {

// Stays -1 when XKB is absent, so no event type ever matches it.
int xkbEventType = -1;

Display* openDisplay() {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return nullptr;
    // An XKB server tells its XKB clients about keymap changes only when they ask.
    int opcode = 0, errorBase = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (XkbQueryExtension(display, &opcode, &xkbEventType, &errorBase, &major, &minor))
        XkbSelectEvents(display, XkbUseCoreKbd, XkbMapNotifyMask, XkbMapNotifyMask);
    return display;
}

} // namespace

Display* x11Display() {
    static Display* display = nullptr;
    if (!display)
        display = openDisplay();
    if (!display)
        return nullptr;
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MappingNotify)
            XRefreshKeyboardMapping(&event.xmapping);
        if (event.type == xkbEventType) {
            // XKB events share the XEvent storage and are told apart by xkb_type.
            auto& xkb = reinterpret_cast<XkbEvent&>(event);
            if (xkb.any.xkb_type == XkbMapNotify)
                XkbRefreshKeyboardMapping(&xkb.map);
        }
    }
    return display;
}

} // namespace zandivo::platform

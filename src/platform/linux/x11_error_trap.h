#pragma once

#include <X11/Xlib.h>

namespace zandivo::platform {

// Collects the X protocol errors raised while it lives instead of letting Xlib's default
// handler end the process: a window can vanish between finding it and acting on it.
class X11ErrorTrap {
public:
    explicit X11ErrorTrap(Display* display);
    ~X11ErrorTrap();
    X11ErrorTrap(const X11ErrorTrap&) = delete;
    X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;

    // Whether any request sent so far under the trap failed (waits for the server's answers).
    bool failed();

private:
    Display* _display;
    XErrorHandler _previous;
};

} // namespace zandivo::platform

#pragma once

#include <X11/Xlib.h>

namespace zandivo::platform {

// The process's one connection to the X server, opened on first use and kept for the
// whole run. Null while no display can be opened (no DISPLAY, no server); the next call
// tries again. Pending events are drained, so the connection's queue never grows and
// keyboard mapping changes are picked up.
Display* x11Display();

} // namespace zandivo::platform

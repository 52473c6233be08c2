/*
 * Each trap clears one shared flag and installs a handler that sets it. Syncing brings in pending
 * errors before handlers change or the flag is read.
 */
#include "platform/linux/x11_error_trap.h"

namespace zandivo::platform {
namespace {

bool errorSeen = false;

int recordError(Display*, XErrorEvent*) {
    errorSeen = true;
    return 0;
}

} // namespace

X11ErrorTrap::X11ErrorTrap(Display* display)
    : _display(display) {
    // Earlier requests' errors go to the previous handler here, not this trap.
    XSync(_display, False);
    errorSeen = false;
    _previous = XSetErrorHandler(recordError);
}

X11ErrorTrap::~X11ErrorTrap() {
    XSync(_display, False);
    XSetErrorHandler(_previous);
}

bool X11ErrorTrap::failed() {
    XSync(_display, False);
    return errorSeen;
}

} // namespace zandivo::platform

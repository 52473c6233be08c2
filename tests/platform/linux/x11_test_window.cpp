#include "platform/linux/x11_test_window.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <stdexcept>

namespace zandivo::test {
namespace {

std::optional<unsigned long> firstItem(Display* display, Window window, Atom property, Atom type) {
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    std::optional<unsigned long> item;
    if (XGetWindowProperty(display, window, property, 0, 1, False, type, &actualType, &format,
                           &count, &remaining, &data) == Success &&
        actualType == type && format == 32 && count == 1)
        item = *reinterpret_cast<unsigned long*>(data);
    if (data)
        XFree(data);
    return item;
}

} // namespace

X11TestWindow::X11TestWindow(std::chrono::milliseconds mapTimeout)
    : _connection(XOpenDisplay(nullptr))
    , _display(_connection.get()) {
    if (!_display)
        throw std::runtime_error("no X display");
    XSetWindowAttributes attributes{};
    attributes.event_mask =
        KeyPressMask | KeyReleaseMask | StructureNotifyMask | PropertyChangeMask | FocusChangeMask;
    _window = XCreateWindow(_display, DefaultRootWindow(_display), 10, 10, 200, 100, 0,
                            CopyFromParent, InputOutput, CopyFromParent, CWEventMask, &attributes);
    Atom deleteWindow = XInternAtom(_display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(_display, _window, &deleteWindow, 1);
    XStoreName(_display, _window, "observer");
    XMapWindow(_display, _window);
    if (!_waitFor([](XEvent& event) { return event.type == MapNotify; }, mapTimeout))
        throw std::runtime_error("the test window was not mapped");
    takeFocus();
}

void X11TestWindow::takeFocus() {
    const Window root = DefaultRootWindow(_display);
    if (!windowManagerRunning(_display)) {
        XSetInputFocus(_display, _window, RevertToPointerRoot, CurrentTime);
        XSync(_display, False);
        return;
    }
    const Atom activeWindow = XInternAtom(_display, "_NET_ACTIVE_WINDOW", False);
    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = _window;
    request.xclient.message_type = activeWindow;
    request.xclient.format = 32;
    request.xclient.data.l[0] = 2; // from a pager: honoured without focus-stealing checks
    request.xclient.data.l[1] = CurrentTime;
    XSendEvent(_display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &request);
    XSelectInput(_display, root, PropertyChangeMask);
    const bool active = _waitFor(
        [&](XEvent&) { return firstItem(_display, root, activeWindow, XA_WINDOW) == _window; },
        std::chrono::seconds(5));
    XSelectInput(_display, root, NoEventMask);
    if (!active)
        throw std::runtime_error("the window manager did not activate the test window");
}

std::optional<X11TestWindow::Key> X11TestWindow::nextKey(std::chrono::milliseconds timeout) {
    std::optional<Key> key;
    _waitFor(
        [&](XEvent& event) {
            if (event.type != KeyPress && event.type != KeyRelease)
                return false;
            char text[16] = {};
            const int length = XLookupString(&event.xkey, text, sizeof text, nullptr, nullptr);
            key = Key{event.type == KeyPress, XLookupKeysym(&event.xkey, 0),
                      event.xkey.state & (ShiftMask | ControlMask | Mod1Mask),
                      event.type == KeyPress ? std::string(text, static_cast<std::size_t>(length))
                                             : ""};
            return true;
        },
        timeout);
    return key;
}

bool X11TestWindow::receivesDeleteWindow(std::chrono::milliseconds timeout) {
    const Atom protocols = XInternAtom(_display, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(_display, "WM_DELETE_WINDOW", False);
    return _waitFor(
        [&](XEvent& event) {
            return event.type == ClientMessage && event.xclient.message_type == protocols &&
                   static_cast<Atom>(event.xclient.data.l[0]) == deleteWindow;
        },
        timeout);
}

bool X11TestWindow::becomesIconic(std::chrono::milliseconds timeout) {
    return _iconic() || _waitFor([&](XEvent&) { return _iconic(); }, timeout);
}

bool X11TestWindow::_iconic() {
    const Atom wmState = XInternAtom(_display, "WM_STATE", False);
    return firstItem(_display, _window, wmState, wmState) == IconicState;
}

bool X11TestWindow::windowManagerRunning(Display* display) {
    // The check window names itself while its manager lives; the root may keep a stale pointer.
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    const auto fromRoot = firstItem(display, DefaultRootWindow(display), check, XA_WINDOW);
    if (!fromRoot)
        return false;
    XSync(display, False);
    const XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const auto fromItself = firstItem(display, *fromRoot, check, XA_WINDOW);
    XSync(display, False);
    XSetErrorHandler(previous);
    return fromItself == fromRoot;
}

bool X11TestWindow::_waitFor(const std::function<bool(XEvent&)>& matches,
                             std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        while (XPending(_display) > 0) {
            XEvent event;
            XNextEvent(_display, &event);
            if (matches(event))
                return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd readable{ConnectionNumber(_display), POLLIN, 0};
        poll(&readable, 1, static_cast<int>(std::min<long>(left.count(), 50)));
    }
}

} // namespace zandivo::test

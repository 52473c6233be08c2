#pragma once

#include <X11/Xlib.h>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zandivo::test {

// A small X client on its own connection: one mapped top-level window that holds the
// keyboard focus and reports what reaches it (keys, the close request, iconification).
class X11TestWindow {
public:
    struct Key {
        bool press;
        KeySym keysym;      // of the key's unshifted level
        unsigned modifiers; // Shift, Control and Mod1 (Alt) held when it arrived
        std::string text;   // what the key types with those modifiers

        bool operator==(const Key&) const = default;
    };

    explicit X11TestWindow(std::chrono::milliseconds mapTimeout = std::chrono::seconds(15));
    X11TestWindow(const X11TestWindow&) = delete;
    X11TestWindow& operator=(const X11TestWindow&) = delete;

    Window id() const { return _window; }
    Display* display() const { return _display; }

    // Gives the window the focus: through the window manager when one runs (it then is
    // _NET_ACTIVE_WINDOW), else directly.
    void takeFocus();

    // The next key event, absent when none arrives in time.
    std::optional<Key> nextKey(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Whether a WM_PROTOCOLS/WM_DELETE_WINDOW message arrives in time.
    bool receivesDeleteWindow(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Whether the window manager marks the window iconic (WM_STATE) in time.
    bool becomesIconic(std::chrono::milliseconds timeout = std::chrono::seconds(5));

    static bool windowManagerRunning(Display* display);

private:
    // Reads events until `matches` accepts one or time runs out; the others are dropped.
    bool _waitFor(const std::function<bool(XEvent&)>& matches, std::chrono::milliseconds timeout);
    bool _iconic();

    struct CloseDisplay {
        void operator()(Display* display) const { XCloseDisplay(display); }
    };
    std::unique_ptr<Display, CloseDisplay> _connection; // closing it destroys the window
    Display* _display;
    Window _window;
};

} // namespace zandivo::test

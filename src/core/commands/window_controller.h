#pragma once

#include "platform/window_system.h"

namespace zandivo {

// Acts on whichever window is in the foreground, the program's own included.
class WindowController {
public:
    explicit WindowController(platform::WindowSystem& windows);

    // False when there is no foreground window; otherwise true, whatever the window does.
    bool minimizeForeground() const;
    bool closeForeground() const;

private:
    platform::WindowSystem& _windows;
};

} // namespace zandivo

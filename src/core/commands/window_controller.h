#pragma once

#include "platform/window_system.h"

namespace zandivo {

// Acts on whichever window is in the foreground, the program's own included.
class WindowController {
public:
    explicit WindowController(platform::WindowSystem& windows);

    // False when there is no foreground window; otherwise true once the request is on its way,
    // whatever the window then does. A request the system refuses throws its zandivo::Error.
    bool minimizeForeground() const;
    bool closeForeground() const;

private:
    platform::WindowSystem& _windows;
};

} // namespace zandivo

/*
 * Minimizes or closes the foreground window through the platform window system. A foreground
 * handle of 0 means there is none, and the call then returns false without asking the system
 * anything.
 */
#include "core/commands/window_controller.h"

namespace zandivo {

WindowController::WindowController(platform::WindowSystem& windows)
    : _windows(windows) {}

bool WindowController::minimizeForeground() const {
    const auto window = _windows.foreground();
    if (window == 0)
        return false;
    _windows.minimize(window);
    return true;
}

bool WindowController::closeForeground() const {
    const auto window = _windows.foreground();
    if (window == 0)
        return false;
    _windows.close(window);
    return true;
}

} // namespace zandivo

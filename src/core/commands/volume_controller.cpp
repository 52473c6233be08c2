/*
 * Moves the system volume by pressing a volume key a number of times derived from the requested
 * step, with all taps sent in one batch.
 */
#include "core/commands/volume_controller.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace zandivo {
namespace {
constexpr double stepPerTap = 0.02;
}

VolumeController::VolumeController(WinInput input)
    : _input(std::move(input)) {}

bool VolumeController::volumeUp(double step) const {
    return _input.tapRepeated(vk::volumeUp, _tapsFor(step));
}

bool VolumeController::volumeDown(double step) const {
    return _input.tapRepeated(vk::volumeDown, _tapsFor(step));
}

int VolumeController::_tapsFor(double step) {
    if (step <= 0)
        return 1;
    // Example: 0.05 / 0.02 = 2.5, which rounds to 3 taps; 0.01 gives 0.5, which rounds to 1.
    const double quotient = step / stepPerTap;
    if (!std::isfinite(quotient))
        return maxTaps;
    // Clamped while still a double, so the conversion is always in range.
    return static_cast<int>(std::clamp(std::round(quotient), 1.0, double{maxTaps}));
}

} // namespace zandivo

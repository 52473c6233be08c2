#pragma once

#include "core/commands/win_input.h"

namespace zandivo {

// System volume in steps: each tap of the volume key moves the volume by 2 % of its range.
class VolumeController {
public:
    // A step of 1.0 is the whole range, 50 taps; a larger step is capped there.
    static constexpr int maxTaps = 50;

    explicit VolumeController(WinInput input);

    bool volumeUp(double step) const;
    bool volumeDown(double step) const;

    // The step divided by 0.02, rounded half away from zero, at least 1 and at most maxTaps.
    // A step at or below zero is one tap; a step whose quotient is not finite is the cap.
    static int _tapsFor(double step);

private:
    WinInput _input;
};

} // namespace zandivo

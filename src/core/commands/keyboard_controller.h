#pragma once

#include "core/commands/win_input.h"

namespace zandivo {

// The letter and modifier shortcuts of the media applications (and the browser's reload).
// Each operation presses its shortcut once; true when the system took every event.
class KeyboardController {
public:
    explicit KeyboardController(WinInput input);

    bool reload() const;           // Ctrl+R
    bool ytPlayPause() const;      // K
    bool ytSeekForward() const;    // L
    bool ytSeekBackward() const;   // J
    bool ytNextVideo() const;      // Shift+N
    bool ytPreviousVideo() const;  // Shift+P
    bool ytMuteUnmute() const;     // M
    bool ytFullscreen() const;     // F
    bool ytmLikeSong() const;      // Shift+= (+)
    bool ytmDislikeOrNext() const; // Shift+- (_)
    bool ytmToggleQueue() const;   // Q
    bool spShuffle() const;        // Ctrl+S
    bool spRepeat() const;         // Ctrl+R
    bool spLikeSong() const;       // Alt+Shift+B
    bool nfSkipIntro() const;      // S

private:
    WinInput _input;
};

} // namespace zandivo

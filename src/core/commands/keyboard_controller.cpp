/*
 * Turns each media-application command into one keyboard chord sent through a WinInput. Letters
 * become virtual-key codes through WinInput::vkChar, symbol keys use the vk constants, and
 * modifiers are listed in the order they are to be held. Each method returns what sendKey returns.
 */
#include "core/commands/keyboard_controller.h"

#include <utility>

namespace zandivo {

// Takes the injector by move; every shortcut below goes through this one instance.
KeyboardController::KeyboardController(WinInput input)
    : _input(std::move(input)) {}

bool KeyboardController::reload() const {
    return _input.sendKey(WinInput::vkChar("R"), {vk::control});
}
bool KeyboardController::ytPlayPause() const {
    // vkChar upper-cases the letter, so "K" and "k" give the same code; the key is pressed with no
    // modifier held.
    return _input.sendKey(WinInput::vkChar("K"));
}
bool KeyboardController::ytSeekForward() const {
    return _input.sendKey(WinInput::vkChar("L"));
}
bool KeyboardController::ytSeekBackward() const {
    return _input.sendKey(WinInput::vkChar("J"));
}
bool KeyboardController::ytNextVideo() const {
    return _input.sendKey(WinInput::vkChar("N"), {vk::shift});
}
bool KeyboardController::ytPreviousVideo() const {
    return _input.sendKey(WinInput::vkChar("P"), {vk::shift});
}
bool KeyboardController::ytMuteUnmute() const {
    return _input.sendKey(WinInput::vkChar("M"));
}
bool KeyboardController::ytFullscreen() const {
    return _input.sendKey(WinInput::vkChar("F"));
}
bool KeyboardController::ytmLikeSong() const {
    // Shift with the =/+ key is the '+' shortcut; the code names the physical key, not the
    // character it types.
    return _input.sendKey(vk::oemPlus, {vk::shift});
}
bool KeyboardController::ytmDislikeOrNext() const {
    return _input.sendKey(vk::oemMinus, {vk::shift});
}
bool KeyboardController::ytmToggleQueue() const {
    return _input.sendKey(WinInput::vkChar("Q"));
}
bool KeyboardController::spShuffle() const {
    return _input.sendKey(WinInput::vkChar("S"), {vk::control});
}
bool KeyboardController::spRepeat() const {
    return _input.sendKey(WinInput::vkChar("R"), {vk::control});
}
bool KeyboardController::spLikeSong() const {
    // menu is Alt. sendKey holds Alt, then Shift, presses and releases B, and releases them in
    // reverse: six events in one batch.
    return _input.sendKey(WinInput::vkChar("B"), {vk::menu, vk::shift});
}
bool KeyboardController::nfSkipIntro() const {
    return _input.sendKey(WinInput::vkChar("S"));
}

} // namespace zandivo

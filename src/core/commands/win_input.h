#pragma once

#include "platform/key_injection.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace zandivo {

// Windows virtual-key codes, named after their VK_* constants (the SDK's own names are
// macros in <windows.h>, which this header must live beside).
namespace vk {
inline constexpr std::uint16_t shift = 16;           // VK_SHIFT
inline constexpr std::uint16_t control = 17;         // VK_CONTROL
inline constexpr std::uint16_t menu = 18;            // VK_MENU (Alt)
inline constexpr std::uint16_t space = 32;           // VK_SPACE
inline constexpr std::uint16_t left = 37;            // VK_LEFT
inline constexpr std::uint16_t up = 38;              // VK_UP
inline constexpr std::uint16_t right = 39;           // VK_RIGHT
inline constexpr std::uint16_t down = 40;            // VK_DOWN
inline constexpr std::uint16_t f11 = 122;            // VK_F11
inline constexpr std::uint16_t volumeMute = 173;     // VK_VOLUME_MUTE
inline constexpr std::uint16_t volumeDown = 174;     // VK_VOLUME_DOWN
inline constexpr std::uint16_t volumeUp = 175;       // VK_VOLUME_UP
inline constexpr std::uint16_t mediaNextTrack = 176; // VK_MEDIA_NEXT_TRACK
inline constexpr std::uint16_t mediaPrevTrack = 177; // VK_MEDIA_PREV_TRACK
inline constexpr std::uint16_t mediaStop = 178;      // VK_MEDIA_STOP
inline constexpr std::uint16_t mediaPlayPause = 179; // VK_MEDIA_PLAY_PAUSE
inline constexpr std::uint16_t oemPlus = 187;        // VK_OEM_PLUS, the =/+ key
inline constexpr std::uint16_t oemMinus = 189;       // VK_OEM_MINUS, the -/_ key
} // namespace vk

// One key transition.
struct KeyEvent {
    std::uint16_t vk;
    bool up;
};

// Synthetic key presses: builds the native records for a key sequence and hands the whole
// sequence to SendInput in one call, so no other input can land between its events.
class WinInput {
public:
    explicit WinInput(platform::SendInputFunction sendInput);

    // `vk` pressed and released while `modifiers` are held (pressed in order, released in
    // reverse). True when the system took every event.
    bool sendKey(std::uint16_t vk, std::initializer_list<std::uint16_t> modifiers = {}) const;
    // `vk` pressed and released `count` times in one batch; nothing to send is success.
    bool tapRepeated(std::uint16_t vk, int count) const;

    // The virtual-key code of the first character of an ASCII text: the upper-case letter
    // for A-Z. Throws std::out_of_range for an empty text.
    static constexpr std::uint16_t vkChar(std::string_view text) {
        const char first = text.at(0);
        return static_cast<std::uint16_t>(first >= 'a' && first <= 'z' ? first - 'a' + 'A' : first);
    }

private:
    bool _send(const std::vector<KeyEvent>& events) const;

    platform::SendInputFunction _sendInput;
};

} // namespace zandivo

/*
 * Checks at compile time that the input-record layout and flag values built on every platform
 * match Windows' own INPUT and KEYBDINPUT, then hands the records straight to SendInput.
 */
#include "platform/key_injection.h"

#include <windows.h>
#include <cstddef>

namespace zandivo::platform {

// The layout the records are built in on every platform is the system's own.
static_assert(sizeof(INPUT) == input_record::size);
static_assert(offsetof(INPUT, type) == input_record::typeOffset);
static_assert(offsetof(INPUT, ki) + offsetof(KEYBDINPUT, wVk) == input_record::vkOffset);
static_assert(offsetof(INPUT, ki) + offsetof(KEYBDINPUT, wScan) == input_record::scanOffset);
static_assert(offsetof(INPUT, ki) + offsetof(KEYBDINPUT, dwFlags) == input_record::flagsOffset);
static_assert(offsetof(INPUT, ki) + offsetof(KEYBDINPUT, time) == input_record::timeOffset);
static_assert(offsetof(INPUT, ki) + offsetof(KEYBDINPUT, dwExtraInfo) ==
              input_record::extraInfoOffset);
static_assert(INPUT_KEYBOARD == input_record::typeKeyboard &&
              KEYEVENTF_EXTENDEDKEY == input_record::extendedKey &&
              KEYEVENTF_KEYUP == input_record::keyUp);

// The buffer is passed to SendInput as LPINPUT unchanged, which the size and offset checks above
// make sound; the result is SendInput's count of records inserted.
std::uint32_t sendInput(std::uint32_t count, void* inputs, std::int32_t recordSize) {
    return ::SendInput(count, static_cast<LPINPUT>(inputs), recordSize);
}

} // namespace zandivo::platform

#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// Synthetic keyboard input in the shape of user32's SendInput: the number of records,
// the first of that many contiguous 40-byte INPUT records, and the size of one record;
// the answer is how many records were inserted. Windows passes the records to ::SendInput;
// Linux replays them through XTest. Windows throws zandivo::Error instead when the foreground
// window belongs to a program that the system keeps synthetic input from.
namespace zandivo::platform {

// The native INPUT record (a KEYBDINPUT inside, 64-bit layout) that SendInput takes, as the
// records are built on every platform and read back by the Linux replay.
namespace input_record {
inline constexpr std::int32_t size = 40;
inline constexpr std::size_t typeOffset = 0;
inline constexpr std::size_t vkOffset = 8;
inline constexpr std::size_t scanOffset = 10;
inline constexpr std::size_t flagsOffset = 12;
inline constexpr std::size_t timeOffset = 16;
inline constexpr std::size_t extraInfoOffset = 24;
inline constexpr std::uint32_t typeKeyboard = 1; // INPUT_KEYBOARD
inline constexpr std::uint32_t extendedKey = 1;  // KEYEVENTF_EXTENDEDKEY
inline constexpr std::uint32_t keyUp = 2;        // KEYEVENTF_KEYUP
} // namespace input_record

using SendInputFunction =
    std::function<std::uint32_t(std::uint32_t count, void* inputs, std::int32_t recordSize)>;

std::uint32_t sendInput(std::uint32_t count, void* inputs, std::int32_t recordSize);

} // namespace zandivo::platform

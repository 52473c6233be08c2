#pragma once

#include <cstdint>
#include <functional>

// Synthetic keyboard input in the shape of user32's SendInput: the number of records,
// the first of that many contiguous 40-byte INPUT records, and the size of one record;
// the answer is how many records were inserted. Windows passes the records to ::SendInput;
// Linux replays them through XTest.
namespace zandivo::platform {

using SendInputFunction = std::function<std::uint32_t(std::uint32_t count, void* inputs, std::int32_t recordSize)>;

std::uint32_t sendInput(std::uint32_t count, void* inputs, std::int32_t recordSize);

} // namespace zandivo::platform

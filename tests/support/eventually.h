#pragma once

#include <chrono>
#include <functional>

namespace zandivo::test {

// Spins the event loop until the condition holds or the time is up.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(5));

} // namespace zandivo::test

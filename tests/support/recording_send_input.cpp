/*
 * The returned function captures this, so the RecordingSendInput must outlive it.
 */
#include "support/recording_send_input.h"

namespace zandivo::test {

platform::SendInputFunction RecordingSendInput::function() {
    return [this](std::uint32_t count, void* inputs, std::int32_t recordSize) {
        const auto* bytes = static_cast<const std::byte*>(inputs);
        // For example, count 3 with recordSize 40 copies 120 bytes from inputs.
        const auto size = std::size_t{count} * static_cast<std::size_t>(recordSize);
        calls.push_back({count, recordSize, std::vector<std::byte>(bytes, bytes + size)});
        return inserted.value_or(count);
    };
}

} // namespace zandivo::test

#pragma once

#include "platform/key_injection.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace zandivo::test {

// Stands in for SendInput: keeps a copy of every block it is handed and answers that it
// inserted all records, or `inserted` when a test sets it.
class RecordingSendInput {
public:
    struct Call {
        std::uint32_t count;
        std::int32_t recordSize;
        std::vector<std::byte> block; // count * recordSize bytes as handed over
    };

    platform::SendInputFunction function();

    std::vector<Call> calls;
    std::optional<std::uint32_t> inserted;
};

} // namespace zandivo::test

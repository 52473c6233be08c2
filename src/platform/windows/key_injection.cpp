#include "platform/key_injection.h"

#include <windows.h>

namespace zandivo::platform {

// The records are built in exactly this layout on every platform.
static_assert(sizeof(INPUT) == 40 && offsetof(INPUT, ki) == 8 && offsetof(KEYBDINPUT, dwFlags) == 4);

std::uint32_t sendInput(std::uint32_t count, void* inputs, std::int32_t recordSize) {
    return ::SendInput(count, static_cast<LPINPUT>(inputs), recordSize);
}

} // namespace zandivo::platform

#include "platform/key_injection.h"

#include "base/error.h"

#include <windows.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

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

namespace {

struct HandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using OwnedHandle = std::unique_ptr<void, HandleCloser>;

// The mandatory integrity level (the RID of the label: low, medium, high, system) of a process's
// token; absent when the token may not be read.
std::optional<DWORD> integrityLevel(HANDLE process) {
    HANDLE rawToken = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &rawToken))
        return std::nullopt;
    const OwnedHandle token(rawToken);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenIntegrityLevel, nullptr, 0, &size);
    if (size == 0)
        return std::nullopt;
    std::vector<std::byte> buffer(size);
    if (!GetTokenInformation(token.get(), TokenIntegrityLevel, buffer.data(), size, &size))
        return std::nullopt;
    const PSID sid = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(buffer.data())->Label.Sid;
    return *GetSidSubAuthority(sid, *GetSidSubAuthorityCount(sid) - 1u);
}

// Windows drops synthetic input aimed at a program of a higher integrity level (one run as
// administrator) without telling the sender: SendInput still reports every record inserted.
bool foregroundIsAboveUs() {
    const HWND foreground = GetForegroundWindow();
    DWORD processId = 0;
    if (foreground == nullptr || GetWindowThreadProcessId(foreground, &processId) == 0 ||
        processId == GetCurrentProcessId())
        return false;
    const OwnedHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    // A process that may not even be queried, or whose token may not be read, is one that
    // stands above us (an unelevated program cannot read an elevated one's token).
    if (process == nullptr)
        return GetLastError() == ERROR_ACCESS_DENIED;
    const std::optional<DWORD> theirs = integrityLevel(process.get());
    if (!theirs)
        return GetLastError() == ERROR_ACCESS_DENIED;
    const std::optional<DWORD> ours = integrityLevel(GetCurrentProcess());
    return ours && *theirs > *ours;
}

} // namespace

std::uint32_t sendInput(std::uint32_t count, void* inputs, std::int32_t recordSize) {
    if (foregroundIsAboveUs())
        throw Error("The foreground window belongs to a program running as administrator, "
                    "which Windows keeps synthetic keys from");
    return ::SendInput(count, static_cast<LPINPUT>(inputs), recordSize);
}

} // namespace zandivo::platform

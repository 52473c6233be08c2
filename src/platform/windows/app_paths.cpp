/*
 * Finds the Windows places and names the program runs with. These are the roaming profile folder,
 * the executable's path with its asset folder beside it, and the company and product names from
 * its version resource. It also builds a pipe name and lock file path for each session and user.
 * Wide system strings are turned to UTF-8 by toUtf8, which gives nothing when the conversion
 * fails.
 */
#include "platform/app_paths.h"

#include "base/error.h"

#include <windows.h>

#include <array>
#include <knownfolders.h>
#include <memory>
#include <shlobj.h>
#include <string_view>
#include <vector>

namespace zandivo::platform {
namespace {

struct CoTaskMemFreeDeleter {
    void operator()(wchar_t* text) const { CoTaskMemFree(text); }
};

// Two passes: the first call with no buffer returns the byte count needed, and the second fills
// the buffer. Empty input returns early, because a zero result would read as a failure.
std::optional<std::string> toUtf8(std::wstring_view text) {
    if (text.empty())
        return std::string();
    const auto length = static_cast<int>(text.size());
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return std::nullopt;
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), length, utf8.data(), size, nullptr, nullptr);
    return utf8;
}

// One string of the version resource: US English with the Windows Latin-1 code page
// first, then with Unicode. An empty value counts as missing.
std::optional<std::string> versionString(const std::vector<std::byte>& versionInfo,
                                         std::wstring_view name) {
    constexpr std::array<std::wstring_view, 2> blocks{L"040904e4", L"040904b0"};
    for (const std::wstring_view block : blocks) {
        std::wstring subBlock = L"\\StringFileInfo\\";
        subBlock.append(block).append(L"\\").append(name);
        void* value = nullptr;
        UINT length = 0;
        if (!VerQueryValueW(versionInfo.data(), subBlock.c_str(), &value, &length) ||
            value == nullptr)
            continue;
        std::wstring_view text(static_cast<const wchar_t*>(value), length);
        // The reported length may count a terminating null; cutting at the first null keeps only
        // the text.
        text = text.substr(0, text.find(L'\0'));
        if (!text.empty())
            return toUtf8(text);
    }
    return std::nullopt;
}

} // namespace

std::optional<std::filesystem::path> roamingAppDataFolder() {
    PWSTR folder = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder);
    // The buffer is released whether or not the call succeeded.
    const std::unique_ptr<wchar_t, CoTaskMemFreeDeleter> owned(folder);
    if (FAILED(result) || owned == nullptr)
        return std::nullopt;
    return std::filesystem::path(owned.get());
}

std::filesystem::path executablePath() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        // A zero length means failure, and an empty path is returned rather than an error.
        if (length == 0)
            return {};
        // A full buffer means the path was cut short.
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        // Starts at MAX_PATH and doubles on each cut-short try, 260 then 520 then 1040, until the
        // path fits.
        buffer.resize(buffer.size() * 2);
    }
}

std::filesystem::path assetPath(const std::string& name) {
    return executablePath().parent_path() / "data" / ZANDIVO_ASSET_FOLDER / "assets" / name;
}

VersionStrings executableVersionStrings() {
    const std::filesystem::path executable = executablePath();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(executable.c_str(), &ignored);
    // A missing or unreadable version resource gives a default VersionStrings.
    if (size == 0)
        return {};
    std::vector<std::byte> versionInfo(size);
    if (!GetFileVersionInfoW(executable.c_str(), 0, size, versionInfo.data()))
        return {};
    return {versionString(versionInfo, L"CompanyName"), versionString(versionInfo, L"ProductName")};
}

// Pipe names are machine-wide, so the name carries the logon session (fast user switching,
// remote desktop) and the user; %TEMP% is the user's own.
SingleCopyPlace singleCopyPlace() {
    DWORD session = 0;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &session))
        throw Error("Cannot find the logon session", GetLastError());
    std::wstring user(257, L'\0'); // UNLEN + 1
    auto userLength = static_cast<DWORD>(user.size());
    if (!GetUserNameW(user.data(), &userLength))
        throw Error("Cannot find the user's name", GetLastError());
    // The returned length counts the terminating null, so one character is dropped.
    user.resize(userLength - 1);
    std::wstring temporary(MAX_PATH + 1, L'\0');
    const DWORD temporaryLength =
        GetTempPathW(static_cast<DWORD>(temporary.size()), temporary.data());
    // GetTempPathW returns the size it needs when the buffer is too small, so a length above the
    // buffer's size is treated as a failure too.
    if (temporaryLength == 0 || temporaryLength > temporary.size())
        throw Error("Cannot find the temporary folder", GetLastError());
    temporary.resize(temporaryLength);
    const std::wstring name = L"Zandivo-" + std::to_wstring(session) + L"-" + user;
    // Session 1 and user user1 give Zandivo-1-user1 and Zandivo-1-user1.lock. A name that cannot
    // be converted gives an empty pipe name, while the lock file keeps the wide name.
    return {toUtf8(name).value_or(""), std::filesystem::path(temporary) / (name + L".lock")};
}

} // namespace zandivo::platform

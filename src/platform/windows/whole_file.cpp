/*
 * Reads a file whole, or replaces it whole through a sibling temporary that is renamed over it.
 * Reads go in 1 MiB chunks until ReadFile returns zero bytes. Writes fill path plus .new, flush
 * it, close it and move it over the target, deleting the temporary on any failure after it was
 * created. Failures throw Error naming the action, the path and the system code.
 */
#include "platform/whole_file.h"

#include "base/error.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <utility>

namespace zandivo::platform {
namespace {

// Error texts name the path; the code is the system's own (GetLastError).
Error failure(const char* action, const std::filesystem::path& path, DWORD code) {
    // The UTF-8 bytes are copied one by one into a std::string for the message.
    const std::u8string name = path.u8string();
    return Error(std::string(action) + " " + std::string(name.begin(), name.end()), code);
}

class Handle {
public:
    explicit Handle(HANDLE handle)
        : _handle(handle) {}
    ~Handle() {
        if (valid())
            CloseHandle(_handle);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    bool valid() const { return _handle != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return _handle; }
    // The handle is marked invalid before CloseHandle runs, so the destructor never closes it a
    // second time, even when this close fails.
    bool close() { return CloseHandle(std::exchange(_handle, INVALID_HANDLE_VALUE)) != 0; }

private:
    HANDLE _handle;
};

constexpr DWORD kChunk = 1 << 20;

} // namespace

std::optional<std::vector<std::uint8_t>> readWholeFile(const std::filesystem::path& path) {
    // Others may read it meanwhile, or replace it by a rename; a program that holds it open
    // for writing makes this fail rather than read a half-written file.
    Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
            return std::nullopt;
        throw failure("Cannot read", path, code);
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size))
        throw failure("Cannot read", path, GetLastError());
    std::vector<std::uint8_t> bytes;
    for (;;) {
        const std::size_t at = bytes.size();
        bytes.resize(at + kChunk);
        DWORD count = 0;
        if (!ReadFile(file.get(), bytes.data() + at, kChunk, &count, nullptr))
            throw failure("Cannot read", path, GetLastError());
        // Trims the chunk to the bytes actually read; a successful read of zero bytes means end of
        // file.
        bytes.resize(at + count);
        if (count == 0)
            break;
    }
    // A result shorter than the size seen at open throws; a longer one, from a file that grew
    // meanwhile, is returned.
    if (bytes.size() < static_cast<std::size_t>(size.QuadPart))
        throw failure("Cannot read", path, ERROR_HANDLE_EOF);
    return bytes;
}

void replaceWholeFile(const std::filesystem::path& path, std::span<const std::uint8_t> content) {
    std::filesystem::path temporary = path;
    temporary += L".new";
    Handle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid())
        throw failure("Cannot write", path, GetLastError());
    const auto fail = [&](DWORD code) {
        // The temporary was opened without sharing, so it is closed before DeleteFileW; after a
        // failed close() the handle is already invalid and is skipped.
        if (file.valid())
            file.close();
        DeleteFileW(temporary.c_str());
        return failure("Cannot write", path, code);
    };
    for (std::size_t written = 0; written < content.size();) {
        const auto chunk =
            static_cast<DWORD>(std::min<std::size_t>(content.size() - written, kChunk));
        DWORD count = 0;
        if (!WriteFile(file.get(), content.data() + written, chunk, &count, nullptr))
            throw fail(GetLastError());
        written += count;
    }
    if (!FlushFileBuffers(file.get()))
        throw fail(GetLastError());
    if (!file.close())
        throw fail(GetLastError());
    // The target changes only after the new bytes are flushed and the handle closed;
    // MOVEFILE_WRITE_THROUGH makes the call return only once the move is on disk.
    if (!MoveFileExW(temporary.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw fail(GetLastError());
}

} // namespace zandivo::platform

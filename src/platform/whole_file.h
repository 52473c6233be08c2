#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

// Files read and written whole, for data that must never be half there. Both fail with
// zandivo::Error naming the file and the system's reason.
namespace zandivo::platform {

// The file's bytes; absent only when it does not exist. Any other failure, including a read
// that ends before the size the file had when opened, is an error, never an empty file.
std::optional<std::vector<std::uint8_t>> readWholeFile(const std::filesystem::path& path);

// Gives the file exactly `content`, or fails and leaves it as it was, byte for byte: the bytes
// go to a temporary file beside it (readable by the user alone), which is flushed, synced to
// disk and then renamed over it. The folder must exist.
void replaceWholeFile(const std::filesystem::path& path, std::span<const std::uint8_t> content);

} // namespace zandivo::platform

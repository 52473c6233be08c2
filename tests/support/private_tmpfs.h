#pragma once

#include <cstddef>
#include <filesystem>

namespace zandivo::test {

// A small tmpfs mounted on `folder` that no other process sees. The first one moves this
// process into a mount namespace of its own with private propagation, so nothing reaches
// the machine's mounts, and what is left goes when the process ends. It needs root: without,
// nothing is mounted and mounted() says so.
class PrivateTmpfs {
public:
    PrivateTmpfs(std::filesystem::path folder, std::size_t bytes);
    ~PrivateTmpfs();
    PrivateTmpfs(const PrivateTmpfs&) = delete;
    PrivateTmpfs& operator=(const PrivateTmpfs&) = delete;

    bool mounted() const { return _mounted; }
    // Takes every free byte, so that the next write that needs room fails.
    void fill();
    // Gives the room back.
    void drain();

private:
    std::filesystem::path _folder;
    bool _mounted = false;
};

} // namespace zandivo::test

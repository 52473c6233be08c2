#include "support/private_tmpfs.h"

#include <array>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

namespace zandivo::test {
namespace {

// Once per process; never mounts anything unless both steps worked, since a namespace that
// still propagates would hand the mount to the machine.
bool inPrivateMountNamespace() {
    static const bool entered = ::unshare(CLONE_NEWNS) == 0 &&
                                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return entered;
}

} // namespace

PrivateTmpfs::PrivateTmpfs(std::filesystem::path folder, std::size_t bytes)
    : _folder(std::move(folder)) {
    std::filesystem::create_directories(_folder);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    _mounted = inPrivateMountNamespace() &&
               ::mount("tmpfs", _folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

PrivateTmpfs::~PrivateTmpfs() {
    if (_mounted)
        ::umount2(_folder.c_str(), MNT_DETACH);
}

void PrivateTmpfs::fill() {
    const int fd =
        ::open((_folder / "filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    std::array<char, 4096> page{};
    while (::write(fd, page.data(), page.size()) > 0) {
    }
    // The last partial page, byte by byte.
    while (::write(fd, page.data(), 1) > 0) {
    }
    ::close(fd);
}

void PrivateTmpfs::drain() {
    std::filesystem::remove(_folder / "filler");
}

} // namespace zandivo::test

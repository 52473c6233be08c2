#include "platform/whole_file.h"

#include "base/error.h"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace zandivo::platform {
namespace {

Error failure(const char* action, const std::filesystem::path& path, int error) {
    return Error(std::string(action) + " " + path.string() + ": " +
                 std::generic_category().message(error));
}

// Closes the descriptor when the scope ends, unless it was closed (and checked) before.
class Descriptor {
public:
    explicit Descriptor(int fd)
        : _fd(fd) {}
    ~Descriptor() {
        if (_fd >= 0)
            ::close(_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return _fd; }
    // The last chance for the system to report a write it had deferred.
    bool close() { return ::close(std::exchange(_fd, -1)) == 0; }

private:
    int _fd;
};

// A rename reaches the disk with its folder. The new content is in place whether or not
// this succeeds, so a failure here is no failure of the write.
void syncFolder(const std::filesystem::path& folder) {
    const Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0)
        ::fsync(fd.get());
}

} // namespace

std::optional<std::vector<std::uint8_t>> readWholeFile(const std::filesystem::path& path) {
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        throw failure("Cannot read", path, errno);
    }
    struct stat info = {};
    if (::fstat(fd.get(), &info) != 0)
        throw failure("Cannot read", path, errno);
    std::vector<std::uint8_t> bytes;
    std::array<std::uint8_t, 65536> chunk{};
    for (;;) {
        const ssize_t count = ::read(fd.get(), chunk.data(), chunk.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            throw failure("Cannot read", path, errno);
        if (count == 0)
            break;
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + count);
    }
    if (bytes.size() < static_cast<std::size_t>(info.st_size))
        throw Error("Cannot read " + path.string() + ": it ended after " +
                    std::to_string(bytes.size()) + " of " + std::to_string(info.st_size) +
                    " bytes");
    return bytes;
}

void replaceWholeFile(const std::filesystem::path& path, std::span<const std::uint8_t> content) {
    const std::filesystem::path temporary = path.string() + ".new";
    // What a crash left behind goes first, so the new file is ours alone and has our mode.
    ::unlink(temporary.c_str());
    Descriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0)
        throw failure("Cannot write", path, errno);
    const auto fail = [&](int error) {
        ::unlink(temporary.c_str());
        return failure("Cannot write", path, error);
    };
    for (std::size_t written = 0; written < content.size();) {
        const ssize_t count = ::write(fd.get(), content.data() + written, content.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            throw fail(errno);
        written += static_cast<std::size_t>(count);
    }
    if (::fsync(fd.get()) != 0)
        throw fail(errno);
    if (!fd.close())
        throw fail(errno);
    if (::rename(temporary.c_str(), path.c_str()) != 0)
        throw fail(errno);
    syncFolder(path.parent_path());
}

} // namespace zandivo::platform

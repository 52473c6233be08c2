#pragma once

#include <cstdint>
#include <optional>
#include <sys/types.h>

namespace zandivo::test {

// The TCP port the process listens on, found from the system rather than from what it prints:
// its socket inodes (/proc/PID/fd) matched against the LISTEN entries of its network
// namespace's TCP tables. Nothing while it listens on none, or has ended; fails when it
// listens on several.
std::optional<std::uint16_t> listeningPort(pid_t pid);

} // namespace zandivo::test

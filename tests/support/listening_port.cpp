#include "support/listening_port.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace zandivo::test {

std::optional<std::uint16_t> listeningPort(pid_t pid) {
    namespace fs = std::filesystem;
    const fs::path process = "/proc/" + std::to_string(pid);
    const std::string prefix = "socket:[";

    std::set<std::string> inodes;
    std::error_code error;
    // Nothing to list once the process has been reaped; a descriptor closed meanwhile reads as
    // an empty target.
    for (const fs::directory_entry& fd : fs::directory_iterator(process / "fd", error)) {
        const std::string target = fs::read_symlink(fd.path(), error).string();
        if (target.starts_with(prefix))
            inodes.insert(target.substr(prefix.size(), target.size() - prefix.size() - 1));
    }
    if (inodes.empty())
        return std::nullopt;

    std::set<std::uint16_t> ports;
    // Unreadable once the process has ended; tcp6 is missing where the system has no IPv6.
    for (const char* table : {"tcp", "tcp6"}) {
        std::ifstream lines(process / "net" / table);
        std::string line;
        std::getline(lines, line); // the column titles
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
                timeout >> inode;
            if (state == "0A" && inodes.contains(inode)) // 0A: TCP_LISTEN
                ports.insert(static_cast<std::uint16_t>(
                    std::stoul(local.substr(local.rfind(':') + 1), nullptr, 16)));
        }
    }
    if (ports.size() > 1)
        throw std::runtime_error("process " + std::to_string(pid) + " listens on several ports");
    if (ports.empty())
        return std::nullopt;
    return *ports.begin();
}

} // namespace zandivo::test

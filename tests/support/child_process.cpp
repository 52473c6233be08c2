/*
 * Starts argv through posix_spawnp, searching the PATH for argv[0] and passing this process's
 * environment. running() polls with WNOHANG and sets the pid to -1 once the child is reaped, so
 * the destructor signals and waits only for a child that still runs.
 */
#include "support/child_process.h"

#include <csignal>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>

extern char** environ;

namespace zandivo::test {

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    if (posix_spawnp(&_pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        throw std::runtime_error("cannot start " + argv.at(0));
}

ChildProcess::~ChildProcess() {
    if (!running())
        return;
    kill(_pid, SIGTERM);
    waitpid(_pid, nullptr, 0);
}

bool ChildProcess::running() {
    if (_pid <= 0)
        return false;
    if (waitpid(_pid, nullptr, WNOHANG) == 0)
        return true;
    _pid = -1;
    return false;
}

} // namespace zandivo::test

#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace zandivo::test {

// A helper program the test runs beside itself (Xvfb, a window manager), found on the PATH
// and ended with SIGTERM when the object goes.
class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& argv);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Whether the program is still running (reaps it when it has ended).
    bool running();

private:
    pid_t _pid = -1;
};

} // namespace zandivo::test

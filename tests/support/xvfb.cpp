#include "support/xvfb.h"

#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <unistd.h>

namespace zandivo::test {
namespace {

// Both ends closed on every path; the write end is the one descriptor Xvfb inherits.
struct DisplayPipe {
    int readEnd = -1;
    int writeEnd = -1;

    DisplayPipe() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe failed");
        readEnd = fds[0];
        writeEnd = fds[1];
        fcntl(writeEnd, F_SETFD, 0);
    }
    ~DisplayPipe() {
        close(readEnd);
        closeWriteEnd();
    }
    DisplayPipe(const DisplayPipe&) = delete;
    DisplayPipe& operator=(const DisplayPipe&) = delete;

    // Once only Xvfb holds the write end, its exit ends the read.
    void closeWriteEnd() {
        if (writeEnd >= 0)
            close(writeEnd);
        writeEnd = -1;
    }
};

// Xvfb writes the display number it picked, then a newline, once it accepts connections.
std::string readDisplayNumber(int fd) {
    std::string number;
    char c = 0;
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 20000) != 1 || read(fd, &c, 1) != 1)
            break;
        if (c == '\n')
            return number;
        number.push_back(c);
    }
    throw std::runtime_error("Xvfb did not start");
}

} // namespace

Xvfb::Xvfb() {
    DisplayPipe pipe;
    _process = std::make_unique<ChildProcess>(
        std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(pipe.writeEnd), "-nolisten",
                                 "tcp", "-screen", "0", "1024x768x24"});
    pipe.closeWriteEnd();
    _display = ":" + readDisplayNumber(pipe.readEnd);
    setenv("DISPLAY", _display.c_str(), 1);
}

Xvfb& Xvfb::shared() {
    static Xvfb server;
    return server;
}

} // namespace zandivo::test

#pragma once

#include "support/child_process.h"

#include <memory>
#include <string>

namespace zandivo::test {

// A virtual X server on a free display, ready for connections, with DISPLAY pointing at it
// for this process and its children.
class Xvfb {
public:
    Xvfb();

    const std::string& display() const { return _display; }

    // One server for the whole test process, started on first use. The program keeps one X
    // connection per process, so every test of a process must share the same server.
    static Xvfb& shared();

private:
    std::unique_ptr<ChildProcess> _process;
    std::string _display;
};

} // namespace zandivo::test

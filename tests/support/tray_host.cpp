/*
 * Launches trayer as a 120 by 32 pixel dock at the top right, returning it once xdotool finds a
 * trayer window, and throws when none appears in time.
 */
#include "support/tray_host.h"

#include "support/eventually.h"
#include "support/window_search.h"

#include <chrono>
#include <stdexcept>
#include <thread>

namespace zandivo::test {

std::unique_ptr<ChildProcess> startTrayHost() {
    auto host = std::make_unique<ChildProcess>(std::vector<std::string>{
        "trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120",
        "--height", "32", "--SetDockType", "true"});
    if (!eventually([] { return !findWindows({"--class", "trayer"}).isEmpty(); }))
        throw std::runtime_error("the tray host did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return host;
}

} // namespace zandivo::test

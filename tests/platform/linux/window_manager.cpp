#include "platform/linux/window_manager.h"

#include "platform/linux/x11_test_window.h"

#include <stdexcept>
#include <thread>

namespace zandivo::test {

std::unique_ptr<ChildProcess> startWindowManager() {
    auto openbox =
        std::make_unique<ChildProcess>(std::vector<std::string>{"openbox", "--sm-disable"});
    std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(nullptr), XCloseDisplay);
    if (!display)
        throw std::runtime_error("no X display");
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (!X11TestWindow::windowManagerRunning(display.get())) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            continue;
        }
        try {
            X11TestWindow probe(std::chrono::milliseconds(250));
            return openbox;
        } catch (const std::runtime_error&) {
        }
    }
    throw std::runtime_error("openbox did not start");
}

} // namespace zandivo::test

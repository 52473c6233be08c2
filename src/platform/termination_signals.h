#pragma once

#include <functional>

namespace zandivo::platform {

// Calls `handler` on the main thread's event loop whenever the system asks the program
// to end (SIGINT, SIGTERM). Installed once, after the application object is made; the
// handler is kept until the application object goes.
void onTerminationRequest(std::function<void()> handler);

} // namespace zandivo::platform

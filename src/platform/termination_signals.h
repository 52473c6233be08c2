#pragma once

#include <functional>

namespace zandivo::platform {

// Calls `handler` on the main thread's event loop whenever the system asks the program
// to end (SIGINT, SIGTERM). Installed once.
void onTerminationRequest(std::function<void()> handler);

} // namespace zandivo::platform

#include "platform/termination_signals.h"

namespace zandivo::platform {

// A GUI-subsystem program has no console, so neither Ctrl+C nor a console close event ever
// reaches it, and Windows has no SIGTERM: logoff and shutdown arrive as WM_QUERYENDSESSION /
// WM_ENDSESSION, which Qt handles itself (aboutToQuit, then quit) before Windows ends the
// process. There is nothing to install.
void onTerminationRequest(std::function<void()>) {}

} // namespace zandivo::platform

#pragma once

namespace zandivo::platform {

// Lets the process open as many files and sockets as the system allows it at most (the soft
// limit raised to the hard one), so that many connections at once do not exhaust it.
void raiseDescriptorLimit();

} // namespace zandivo::platform

#include "platform/descriptor_limit.h"

namespace zandivo::platform {

// Windows limits sockets by memory alone, not by a per-process count.
void raiseDescriptorLimit() {}

} // namespace zandivo::platform

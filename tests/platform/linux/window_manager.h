#pragma once

#include "support/child_process.h"

#include <memory>

namespace zandivo::test {

// Openbox on the test's display, once it manages new windows. It announces itself before it is
// ready, and a window mapped while it starts is never managed (never shown), so it is ready once
// a probe window gets mapped and activated. Ends when the object goes.
std::unique_ptr<ChildProcess> startWindowManager();

} // namespace zandivo::test

#pragma once

#include "support/child_process.h"

#include <memory>

namespace zandivo::test {

// A system tray (trayer) on the test's display, ready once its window is there: it owns the
// tray selection by then, which no tool can see directly. Ends when the object goes.
std::unique_ptr<ChildProcess> startTrayHost();

} // namespace zandivo::test

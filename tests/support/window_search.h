#pragma once

#include <QStringList>

namespace zandivo::test {

// The windows `xdotool search <criteria>` finds on the test's display. xdotool ends at the first
// X error, which a window that closes during its walk of the window tree raises (the program
// makes and drops short-lived windows as it starts), so such a walk is made again, a few
// times at most.
QStringList findWindows(const QStringList& criteria);

} // namespace zandivo::test

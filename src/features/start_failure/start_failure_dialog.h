#pragma once

#include <QString>

namespace zandivo {

// Tells the user in a message box why the program could not start and what to do about it, and
// returns once it is closed: a Windows program has no console, so its standard error reaches
// nobody. Without a screen (the offscreen and minimal platforms) nobody could close the box,
// so none is shown.
void showStartFailureDialog(const QString& reason, const QString& advice);

} // namespace zandivo

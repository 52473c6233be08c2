#pragma once

#include <QLoggingCategory>

namespace zandivo {

// One category per area; every diagnostic is one line, a fixed prefix and the error's text.
Q_DECLARE_LOGGING_CATEGORY(lcNetworking)
Q_DECLARE_LOGGING_CATEGORY(lcSecurity)
Q_DECLARE_LOGGING_CATEGORY(lcStartup)
Q_DECLARE_LOGGING_CATEGORY(lcPlatform)
Q_DECLARE_LOGGING_CATEGORY(lcApp)
Q_DECLARE_LOGGING_CATEGORY(lcWindow)
Q_DECLARE_LOGGING_CATEGORY(lcTray)

// Writes the program's own lines to standard error as their text alone, byte for byte, since
// users and scripts read them; everything else (Qt's own messages) as Qt would.
void installDiagnosticsHandler();

} // namespace zandivo

/*
 * Defines the program's logging categories and installs a handler that writes every message as one
 * UTF-8 line to standard error, flushed at once.
 */
#include "base/logging.h"

#include <cstdio>

namespace zandivo {

Q_LOGGING_CATEGORY(lcNetworking, "zandivo.networking")
Q_LOGGING_CATEGORY(lcSecurity, "zandivo.security")
Q_LOGGING_CATEGORY(lcStartup, "zandivo.startup")
Q_LOGGING_CATEGORY(lcPlatform, "zandivo.platform")
Q_LOGGING_CATEGORY(lcApp, "zandivo.app")
Q_LOGGING_CATEGORY(lcWindow, "zandivo.window")
Q_LOGGING_CATEGORY(lcTray, "zandivo.tray")

namespace {

bool isOwn(const QMessageLogContext& context) {
    // A message is the program's own when its category name starts with "zandivo.", and 8 is the
    // length of that prefix.
    return context.category != nullptr && qstrncmp(context.category, "zandivo.", 8) == 0;
}

void writeLine(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // Own lines go out as the bare message text. Anything else goes through Qt's message pattern.
    const QByteArray line =
        (isOwn(context) ? message : qFormatLogMessage(type, context, message)).toUtf8() + '\n';
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stderr);
    std::fflush(stderr);
}

} // namespace

void installDiagnosticsHandler() {
    qInstallMessageHandler(writeLine);
}

} // namespace zandivo

/*
 * Turns start at login into reg.exe calls on the current user's Run key. isEnabled queries the
 * value. setEnabled adds or deletes it, each with /f so that reg does not ask for confirmation.
 */
#include "core/startup/windows/registry_run_value.h"

namespace zandivo {
namespace {

const QString runKey = QStringLiteral(R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Run)");
const QString valueName = QStringLiteral("Zandivo");

} // namespace

RegistryRunValue::RegistryRunValue(ProcessRunner& runner, QString reg, QString executable)
    : _runner(runner)
    , _reg(std::move(reg))
    , _executable(std::move(executable)) {}

QCoro::Task<bool> RegistryRunValue::isEnabled() {
    const QStringList arguments{QStringLiteral("query"), runKey, QStringLiteral("/v"), valueName};
    const int exitCode = co_await _runner.run(_reg, arguments);
    // Exit code 0 means the value was found; a missing value or any other failure reads as
    // disabled.
    co_return exitCode == 0;
}

QCoro::Task<> RegistryRunValue::setEnabled(bool enabled) {
    // A Windows path cannot hold a double quote, so quoting needs no escapes.
    const QString command = u'"' + _executable + QStringLiteral("\" --background");
    const QStringList arguments =
        enabled ? QStringList{QStringLiteral("add"), runKey,
                              QStringLiteral("/v"),  valueName,
                              QStringLiteral("/t"),  QStringLiteral("REG_SZ"),
                              QStringLiteral("/d"),  command,
                              QStringLiteral("/f")}
                : QStringList{QStringLiteral("delete"), runKey, QStringLiteral("/v"), valueName,
                              QStringLiteral("/f")};
    co_await _runner.run(_reg, arguments);
}

} // namespace zandivo

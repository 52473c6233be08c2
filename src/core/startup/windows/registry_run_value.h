#pragma once

#include "core/startup/process_runner.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace zandivo {

// Start at login on Windows: the value "Zandivo" under the current user's Run key, read
// and written with reg.exe. Only the tool's exit code is looked at.
class RegistryRunValue {
public:
    // `executable` is stored as the value's data, unquoted.
    RegistryRunValue(ProcessRunner& runner, QString executable);

    // True when the value exists, whatever it names.
    QCoro::Task<bool> isEnabled();
    // Adds (overwriting) or deletes the value; a tool that fails goes unnoticed.
    QCoro::Task<> setEnabled(bool enabled);

private:
    ProcessRunner& _runner;
    QString _executable;
};

} // namespace zandivo

#pragma once

#include "core/startup/process_runner.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace zandivo {

// Start at login on Windows: the value "Zandivo" under the current user's Run key, read
// and written with reg.exe. Only the tool's exit code is looked at.
class RegistryRunValue {
public:
    // `reg` is the tool's full path. The value's data is the quoted `executable` and
    // --background, so that a path with blanks (as under Program Files) names one program.
    RegistryRunValue(ProcessRunner& runner, QString reg, QString executable);

    // True when the value exists, whatever it names.
    QCoro::Task<bool> isEnabled();
    // Adds (overwriting) or deletes the value; a tool that fails goes unnoticed.
    QCoro::Task<> setEnabled(bool enabled);

private:
    ProcessRunner& _runner;
    QString _reg;
    QString _executable;
};

} // namespace zandivo

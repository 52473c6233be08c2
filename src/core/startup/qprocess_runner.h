#pragma once

#include "core/startup/process_runner.h"

namespace zandivo {

// Runs the tool through QProcess, which on Windows quotes each argument by the rules of
// the C runtime's command-line parsing. The child inherits the environment and the
// working directory, reads an empty standard input and writes to the null device; there
// is no time limit.
class QProcessRunner final : public ProcessRunner {
public:
    QCoro::Task<int> run(const QString& program, const QStringList& arguments) override;
};

} // namespace zandivo

#pragma once

#include "core/startup/process_runner.h"

#include <vector>

namespace zandivo::test {

// Records every tool invocation and answers a chosen exit code without running anything.
class RecordingProcessRunner final : public ProcessRunner {
public:
    struct Call {
        QString program;
        QStringList arguments;
    };

    explicit RecordingProcessRunner(int exitCode = 0)
        : exitCode(exitCode) {}

    QCoro::Task<int> run(const QString& program, const QStringList& arguments) override {
        calls.push_back({program, arguments});
        co_return exitCode;
    }

    int exitCode;
    std::vector<Call> calls;
};

} // namespace zandivo::test

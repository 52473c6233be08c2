#include "core/startup/qprocess_runner.h"

#include "base/error.h"

#include <QCoro/QCoroSignal>
#include <QProcess>

namespace zandivo {

QCoro::Task<int> QProcessRunner::run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, arguments);
    // A program that cannot start goes from Starting straight back to NotRunning.
    while (process.state() == QProcess::Starting)
        co_await qCoro(&process, &QProcess::stateChanged);
    if (process.error() == QProcess::FailedToStart)
        throw Error(process.errorString().toStdString());
    if (process.state() != QProcess::NotRunning)
        co_await qCoro(&process, &QProcess::finished);
    // A crash has no exit code of its own; it counts as a failure of the tool.
    co_return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

} // namespace zandivo

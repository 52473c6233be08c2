#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

namespace zandivo {

// Runs a command-line tool to its end and answers its exit code.
class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;

    // `program` is found on the PATH when given by bare name; each element of `arguments`
    // reaches it as exactly one argument, without a shell. A program that cannot be started
    // fails the call with zandivo::Error carrying the start error.
    virtual QCoro::Task<int> run(const QString& program, const QStringList& arguments) = 0;
};

} // namespace zandivo

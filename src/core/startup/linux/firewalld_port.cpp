#include "core/startup/linux/firewalld_port.h"

#include "base/error.h"

#include <QStandardPaths>

namespace zandivo {
namespace {

// firewall-cmd's exit code when firewalld does not answer.
constexpr int notRunning = 252;

} // namespace

FirewalldPort::FirewalldPort(ProcessRunner& runner)
    : _runner(runner) {}

QCoro::Task<bool> FirewalldPort::ensure(quint16 port) {
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("firewall-cmd"));
    if (tool.isEmpty())
        co_return false;
    const QString rule =
        QStringLiteral("--add-port=") + QString::number(port) + QStringLiteral("/tcp");
    // The runtime rule opens the port now; the permanent one keeps it open after a reload.
    for (const QStringList& arguments :
         {QStringList{rule}, QStringList{QStringLiteral("--permanent"), rule}}) {
        const int exitCode = co_await _runner.run(tool, arguments);
        if (exitCode == notRunning)
            throw Error("firewalld is not running");
        if (exitCode != 0)
            throw Error("firewall-cmd " + arguments.join(' ').toStdString() + " exited with code " +
                        std::to_string(exitCode));
    }
    co_return true;
}

} // namespace zandivo

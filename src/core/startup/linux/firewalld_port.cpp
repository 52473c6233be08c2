#include "core/startup/linux/firewalld_port.h"

#include <QStandardPaths>

namespace zandivo {

FirewalldPort::FirewalldPort(ProcessRunner& runner)
    : _runner(runner) {}

QCoro::Task<bool> FirewalldPort::ensure(quint16 port) {
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("firewall-cmd"));
    if (tool.isEmpty())
        co_return false;
    const QStringList arguments{QStringLiteral("--add-port=") + QString::number(port) +
                                QStringLiteral("/tcp")};
    const int exitCode = co_await _runner.run(tool, arguments);
    co_return exitCode == 0;
}

} // namespace zandivo

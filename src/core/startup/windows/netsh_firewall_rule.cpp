#include "core/startup/windows/netsh_firewall_rule.h"

namespace zandivo {

NetshFirewallRule::NetshFirewallRule(ProcessRunner& runner)
    : _runner(runner) {}

QCoro::Task<bool> NetshFirewallRule::ensure(quint16 port) {
    const QStringList arguments{QStringLiteral("advfirewall"),
                                QStringLiteral("firewall"),
                                QStringLiteral("add"),
                                QStringLiteral("rule"),
                                QStringLiteral("name=Zandivo"),
                                QStringLiteral("dir=in"),
                                QStringLiteral("action=allow"),
                                QStringLiteral("protocol=TCP"),
                                QStringLiteral("localport=") + QString::number(port)};
    const int exitCode = co_await _runner.run(QStringLiteral("netsh"), arguments);
    co_return exitCode == 0;
}

} // namespace zandivo

/*
 * Checks with netsh for the installer's inbound rule by name. Only exit code 0 counts as success;
 * any other code logs a warning.
 */
#include "core/startup/windows/netsh_firewall_rule.h"

#include "base/logging.h"

namespace zandivo {

NetshFirewallRule::NetshFirewallRule(ProcessRunner& runner, QString netsh)
    : _runner(runner)
    , _netsh(std::move(netsh)) {}

QCoro::Task<bool> NetshFirewallRule::ensure(quint16 /*port*/) {
    // netsh answers 1 when no rule matches; its text is in the system's language.
    const QStringList arguments{QStringLiteral("advfirewall"),  QStringLiteral("firewall"),
                                QStringLiteral("show"),         QStringLiteral("rule"),
                                QStringLiteral("name=Zandivo"), QStringLiteral("dir=in")};
    // Any nonzero code counts as no rule. A netsh that cannot be started throws through the runner
    // instead of returning false.
    const int exitCode = co_await _runner.run(_netsh, arguments);
    if (exitCode != 0)
        qCWarning(lcStartup, "Windows Firewall has no inbound rule \"Zandivo\": phones on the "
                             "network may not reach Zandivo (the installer adds the rule)");
    co_return exitCode == 0;
}

} // namespace zandivo

#pragma once

#include "core/startup/process_runner.h"

#include <QCoro/QCoroTask>

namespace zandivo {

// The Windows firewall's inbound rule "Zandivo", which the installer adds for the program's
// executable (any port) and removes on uninstall. Adding a rule needs an elevated token, which
// the program does not have, so at run time it only asks netsh.exe whether the rule is there.
class NetshFirewallRule {
public:
    // `netsh` is the tool's full path.
    NetshFirewallRule(ProcessRunner& runner, QString netsh);

    // True when the rule exists; otherwise one line on standard error says that phones may not
    // reach the program. The rule is the program's, so the listener's port plays no part.
    QCoro::Task<bool> ensure(quint16 port);

private:
    ProcessRunner& _runner;
    QString _netsh;
};

} // namespace zandivo

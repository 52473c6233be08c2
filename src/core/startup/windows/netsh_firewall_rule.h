#pragma once

#include "core/startup/process_runner.h"

#include <QCoro/QCoroTask>

namespace zandivo {

// The Windows firewall's inbound rule "Zandivo" for the listener's TCP port, added with
// netsh.exe. Every call adds one more rule; earlier ones are left alone.
class NetshFirewallRule {
public:
    explicit NetshFirewallRule(ProcessRunner& runner);

    // True when netsh reports success.
    QCoro::Task<bool> ensure(quint16 port);

private:
    ProcessRunner& _runner;
};

} // namespace zandivo

#pragma once

#include "core/startup/windows/netsh_firewall_rule.h"
#include "core/startup/windows/registry_run_value.h"

namespace zandivo {

// Start at login and the firewall rule as Windows provides them.
struct SystemStartup {
    SystemStartup(ProcessRunner& runner, const QString& executable)
        : loginItem(runner, executable)
        , firewallRule(runner) {}

    RegistryRunValue loginItem;
    NetshFirewallRule firewallRule;
};

} // namespace zandivo

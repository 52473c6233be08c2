#pragma once

#include "core/startup/windows/netsh_firewall_rule.h"
#include "core/startup/windows/registry_run_value.h"
#include "platform/system_folder.h"

namespace zandivo {

// Start at login and the firewall rule as Windows provides them, through System32's own tools.
struct SystemStartup {
    SystemStartup(ProcessRunner& runner, const QString& executable)
        : loginItem(runner, systemTool("reg.exe"), executable)
        , firewallRule(runner, systemTool("netsh.exe")) {}

    RegistryRunValue loginItem;
    NetshFirewallRule firewallRule;

private:
    static QString systemTool(const char* name) {
        return QString::fromStdU16String(platform::systemFolder().u16string()) + u'\\' +
               QLatin1String(name);
    }
};

} // namespace zandivo

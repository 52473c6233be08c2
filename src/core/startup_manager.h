#pragma once

#include "core/qprocess_runner.h"

#include <QCoro/QCoroTask>

#ifdef _WIN32
#include "core/netsh_firewall_rule.h"
#include "core/registry_run_value.h"
#else
#include "core/firewalld_port.h"
#include "core/xdg_autostart_entry.h"
#endif

namespace zandivo {

// Start at login and the inbound firewall rule for the listener, through the system's own
// facilities: reg and netsh on Windows; the XDG autostart folder and firewalld on Linux.
class StartupManager {
public:
    StartupManager();
    StartupManager(const StartupManager&) = delete;
    StartupManager& operator=(const StartupManager&) = delete;

    // True when the program is set to start at login.
    QCoro::Task<bool> isEnabled();
    // Sets or clears start at login; completes whether or not the system took it.
    QCoro::Task<> setEnabled(bool enabled);
    // Lets phones reach `port`; true when the firewall took the rule.
    QCoro::Task<bool> ensureFirewallRule(quint16 port);

private:
#ifdef _WIN32
    using LoginItem = RegistryRunValue;
    using FirewallRule = NetshFirewallRule;
#else
    using LoginItem = XdgAutostartEntry;
    using FirewallRule = FirewalldPort;
#endif

    QProcessRunner _runner;
    LoginItem _loginItem;
    FirewallRule _firewallRule;
};

} // namespace zandivo

#pragma once

#include "core/startup/qprocess_runner.h"
// From core/startup/linux or core/startup/windows, whichever the build targets.
#include "system_startup.h"

#include <QCoro/QCoroTask>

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
    // Lets phones reach `port`; true when the firewall took the rule. Fails with the reason
    // when the system's firewall tool is there but refuses.
    QCoro::Task<bool> ensureFirewallRule(quint16 port);

private:
    QProcessRunner _runner;
    SystemStartup _system;
};

} // namespace zandivo

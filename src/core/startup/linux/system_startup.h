#pragma once

#include "core/startup/linux/firewalld_port.h"
#include "core/startup/linux/xdg_autostart_entry.h"

namespace zandivo {

// Start at login and the firewall rule as a Linux desktop provides them.
struct SystemStartup {
    SystemStartup(ProcessRunner& runner, const QString& executable)
        : loginItem(executable)
        , firewallRule(runner) {}

    XdgAutostartEntry loginItem;
    FirewalldPort firewallRule;
};

} // namespace zandivo

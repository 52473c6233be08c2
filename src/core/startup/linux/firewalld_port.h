#pragma once

#include "core/startup/process_runner.h"

#include <QCoro/QCoroTask>

namespace zandivo {

// The Linux counterpart of the inbound firewall rule: opens the TCP port in firewalld's
// runtime and permanent configurations with firewall-cmd, so that it stays open after
// firewalld reloads. Without firewall-cmd there is no firewall to open.
class FirewalldPort {
public:
    explicit FirewalldPort(ProcessRunner& runner);

    // True when firewall-cmd took both rules; false, without running anything, when no
    // firewall-cmd is on the PATH. Fails with the reason when firewall-cmd refuses.
    QCoro::Task<bool> ensure(quint16 port);

private:
    ProcessRunner& _runner;
};

} // namespace zandivo

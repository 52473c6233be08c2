#pragma once

#include "core/startup/process_runner.h"

#include <QCoro/QCoroTask>

namespace zandivo {

// The Linux counterpart of the inbound firewall rule: opens the TCP port in firewalld's
// runtime configuration with firewall-cmd. Without firewalld there is no firewall to open.
class FirewalldPort {
public:
    explicit FirewalldPort(ProcessRunner& runner);

    // True when firewall-cmd reports success; false, without running anything, when no
    // firewall-cmd is on the PATH.
    QCoro::Task<bool> ensure(quint16 port);

private:
    ProcessRunner& _runner;
};

} // namespace zandivo

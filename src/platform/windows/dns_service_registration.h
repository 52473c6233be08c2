#pragma once

#include "platform/dns_sd.h"

#include <windows.h>
// windns.h builds on the types of windows.h.
#include <chrono>
#include <functional>
#include <memory>
#include <windns.h>

namespace zandivo::platform {

// The dnsapi.dll functions a registration calls. The program passes the system's; tests pass
// their own, which answer late, never or twice.
struct DnsServiceFunctions {
    std::function<PDNS_SERVICE_INSTANCE(PCWSTR instanceName, PCWSTR hostName, WORD port,
                                        DWORD count, PCWSTR* keys, PCWSTR* values)>
        constructInstance;
    std::function<void(PDNS_SERVICE_INSTANCE)> freeInstance;
    std::function<DWORD(PDNS_SERVICE_REGISTER_REQUEST, PDNS_SERVICE_CANCEL)> registerService;
    std::function<DWORD(PDNS_SERVICE_REGISTER_REQUEST, PDNS_SERVICE_CANCEL)> deregisterService;
};

struct DnsServiceState;

// One service published through DnsServiceRegister and withdrawn through DnsServiceDeRegister,
// each with a request record of its own. The system answers on a thread of its own, late,
// never (a DNS Client service that does not respond) or, against its contract, twice: each
// answer is awaited for at most `timeLimit`, after which a start fails and a stop goes on as if
// done. A registration that succeeds after its start gave up, or after this object is gone, is
// withdrawn at once.
class DnsServiceRegistration {
public:
    DnsServiceRegistration(DnsServiceFunctions functions, std::chrono::milliseconds timeLimit);
    // Withdraws a registered service without waiting; no completion runs after this returns.
    ~DnsServiceRegistration();
    DnsServiceRegistration(const DnsServiceRegistration&) = delete;
    DnsServiceRegistration& operator=(const DnsServiceRegistration&) = delete;

    // Called once; `done` answers once, on any thread.
    void start(const DnsSdService& service, DnsSdCompletion done);
    // Called after the start has answered; answers at once when nothing is registered.
    void stop(DnsSdCompletion done);

private:
    // Shared with the requests the system still holds, which may outlive this object.
    std::shared_ptr<DnsServiceState> _state;
};

} // namespace zandivo::platform

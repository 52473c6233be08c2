#include "platform/dns_sd.h"

#include "platform/windows/dns_service_registration.h"

#include <optional>
#include <string>

namespace zandivo::platform {
namespace {

// How long the DNS Client service may take to answer: its announcement takes about a second.
constexpr std::chrono::seconds answerTimeLimit{5};

// dnsapi.dll exports the DNS-SD functions from Windows 10 1809 on, so they are looked up at
// run time: an older system fails the start with a message instead of refusing to load.
struct SystemDnsService {
    DnsServiceFunctions functions;
    std::string missing; // the first function not found, empty when all are there
};

template <typename Function>
Function lookUp(HMODULE dnsapi, const char* name, std::string& missing) {
    // Through void(*)(): the one function type that converts to any other without a warning.
    const auto address = reinterpret_cast<void (*)()>(GetProcAddress(dnsapi, name));
    const auto function = reinterpret_cast<Function>(address);
    if (function == nullptr && missing.empty())
        missing = name;
    return function;
}

const SystemDnsService& systemDnsService() {
    static const SystemDnsService found = [] {
        SystemDnsService system;
        HMODULE dnsapi = LoadLibraryW(L"dnsapi.dll");
        if (dnsapi == nullptr) {
            system.missing = "dnsapi.dll";
            return system;
        }
        std::string& missing = system.missing;
        const auto construct = lookUp<decltype(&DnsServiceConstructInstance)>(
            dnsapi, "DnsServiceConstructInstance", missing);
        const auto freeInstance =
            lookUp<decltype(&DnsServiceFreeInstance)>(dnsapi, "DnsServiceFreeInstance", missing);
        const auto registerService =
            lookUp<decltype(&DnsServiceRegister)>(dnsapi, "DnsServiceRegister", missing);
        const auto deregisterService =
            lookUp<decltype(&DnsServiceDeRegister)>(dnsapi, "DnsServiceDeRegister", missing);
        if (!missing.empty())
            return system;
        system.functions.constructInstance = [construct](PCWSTR instanceName, PCWSTR hostName,
                                                         WORD port, DWORD count, PCWSTR* keys,
                                                         PCWSTR* values) {
            return construct(instanceName, hostName, nullptr, nullptr, port, 0, 0, count, keys,
                             values);
        };
        system.functions.freeInstance = freeInstance;
        system.functions.registerService = registerService;
        system.functions.deregisterService = deregisterService;
        return system;
    }();
    return found;
}

} // namespace

struct DnsSdBroadcast::Impl {
    std::optional<DnsServiceRegistration> registration; // absent without the system's functions
};

DnsSdBroadcast::DnsSdBroadcast()
    : _impl(std::make_unique<Impl>()) {
    const SystemDnsService& system = systemDnsService();
    if (system.missing.empty())
        _impl->registration.emplace(system.functions, answerTimeLimit);
}

DnsSdBroadcast::~DnsSdBroadcast() = default;

void DnsSdBroadcast::start(const DnsSdService& service, DnsSdStatusListener listener) {
    if (!_impl->registration) {
        listener({DnsSdStatus::State::Unavailable,
                  "DNS-SD is not available on this system: dnsapi.dll has no " +
                      systemDnsService().missing + " (it needs Windows 10 version 1809 or later)"});
        return;
    }
    // One answer per registration: published, or failed (the caller registers anew later).
    _impl->registration->start(
        service, [listener = std::move(listener), name = service.name](std::optional<Error> error) {
            if (error)
                listener({DnsSdStatus::State::Failed, error->what()});
            else
                listener({DnsSdStatus::State::Published, name});
        });
}

void DnsSdBroadcast::stop(DnsSdCompletion done) {
    if (!_impl->registration) {
        done(std::nullopt);
        return;
    }
    _impl->registration->stop(std::move(done));
}

} // namespace zandivo::platform

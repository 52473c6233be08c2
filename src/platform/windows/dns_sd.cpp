#include "platform/dns_sd.h"

#include <windows.h>
// windns.h builds on the types of windows.h.
#include <atomic>
#include <mutex>
#include <windns.h>

namespace zandivo::platform {
namespace {

// DNS_REQUEST_PENDING 9506: the request was accepted and its answer will come (older SDK
// headers lack the name).
constexpr DWORD requestPending = 9506;

// dnsapi.dll exports the DNS-SD functions from Windows 10 1809 on, so they are looked up at
// run time: an older system fails the start with a message instead of refusing to load.
struct DnsSdFunctions {
    decltype(&DnsServiceConstructInstance) constructInstance = nullptr;
    decltype(&DnsServiceFreeInstance) freeInstance = nullptr;
    decltype(&DnsServiceRegister) registerService = nullptr;
    decltype(&DnsServiceDeRegister) deregisterService = nullptr;
    std::string missing; // the first function not found, empty when all are there
};

template <typename Function>
void lookUp(HMODULE dnsapi, const char* name, Function& function, std::string& missing) {
    // Through void(*)(): the one function type that converts to any other without a warning.
    const auto address = reinterpret_cast<void (*)()>(GetProcAddress(dnsapi, name));
    function = reinterpret_cast<Function>(address);
    if (function == nullptr && missing.empty())
        missing = name;
}

const DnsSdFunctions& dnsSdFunctions() {
    static const DnsSdFunctions functions = [] {
        DnsSdFunctions found;
        HMODULE dnsapi = LoadLibraryW(L"dnsapi.dll");
        if (dnsapi == nullptr) {
            found.missing = "dnsapi.dll";
            return found;
        }
        lookUp(dnsapi, "DnsServiceConstructInstance", found.constructInstance, found.missing);
        lookUp(dnsapi, "DnsServiceFreeInstance", found.freeInstance, found.missing);
        lookUp(dnsapi, "DnsServiceRegister", found.registerService, found.missing);
        lookUp(dnsapi, "DnsServiceDeRegister", found.deregisterService, found.missing);
        return found;
    }();
    return functions;
}

std::wstring wide(const std::string& utf8) {
    if (utf8.empty())
        return {};
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), size);
    return text;
}

std::wstring localHostName() {
    wchar_t name[256];
    DWORD size = 256;
    if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size))
        return L"localhost";
    return std::wstring(name, size);
}

} // namespace

// The registration the system works on. Its answers arrive on a thread of the system; each
// request hands the system its own reference, released by the answer, so the registration
// outlives a DnsSdBroadcast destroyed while a request is under way.
struct Registration {
    DNS_SERVICE_REGISTER_REQUEST request{};
    PDNS_SERVICE_INSTANCE instance = nullptr;
    std::atomic<bool> registered = false; // from a register request to a stop that succeeded

    std::mutex mutex;
    DnsSdCompletion pending; // the answer the system owes, if any

    ~Registration() {
        if (instance != nullptr)
            dnsSdFunctions().freeInstance(instance);
    }

    void answer(std::optional<Error> error) {
        DnsSdCompletion done;
        {
            std::lock_guard lock(mutex);
            done = std::exchange(pending, nullptr);
        }
        if (done)
            done(std::move(error));
    }

    static VOID WINAPI onComplete(DWORD status, PVOID context, PDNS_SERVICE_INSTANCE answered) {
        const std::unique_ptr<std::shared_ptr<Registration>> self(
            static_cast<std::shared_ptr<Registration>*>(context));
        if (answered != nullptr)
            dnsSdFunctions().freeInstance(answered);
        if (status == ERROR_SUCCESS)
            (*self)->answer(std::nullopt);
        else
            (*self)->answer(Error("DNS-SD request failed", status));
    }

    // Runs DnsServiceRegister or DnsServiceDeRegister; `done` answers once the system has.
    // False when the system refused the request at once (`done` has then answered).
    static bool submit(const std::shared_ptr<Registration>& self,
                       decltype(&DnsServiceRegister) operation, const char* operationName,
                       DnsSdCompletion done) {
        {
            std::lock_guard lock(self->mutex);
            self->pending = std::move(done);
        }
        auto* reference = new std::shared_ptr<Registration>(self);
        self->request.pQueryContext = reference;
        const DWORD status = operation(&self->request, nullptr);
        if (status == requestPending)
            return true;
        delete reference;
        self->answer(Error(std::string(operationName) + " failed", status));
        return false;
    }
};

struct DnsSdBroadcast::Impl {
    std::shared_ptr<Registration> registration = std::make_shared<Registration>();

    ~Impl() {
        {
            std::lock_guard lock(registration->mutex);
            registration->pending = nullptr;
        }
        if (registration->registered)
            Registration::submit(registration, dnsSdFunctions().deregisterService,
                                 "DnsServiceDeRegister", nullptr);
    }
};

DnsSdBroadcast::DnsSdBroadcast()
    : _impl(std::make_unique<Impl>()) {}

DnsSdBroadcast::~DnsSdBroadcast() = default;

void DnsSdBroadcast::start(const DnsSdService& service, DnsSdCompletion done) {
    const DnsSdFunctions& functions = dnsSdFunctions();
    if (!functions.missing.empty()) {
        done(Error("DNS-SD is not available on this system: dnsapi.dll has no " +
                   functions.missing + " (it needs Windows 10 version 1809 or later)"));
        return;
    }
    const std::wstring instanceName = wide(service.name + "." + service.type + ".local");
    const std::wstring hostName = localHostName() + L".local";
    std::vector<std::wstring> keys;
    std::vector<std::wstring> values;
    for (const auto& [key, value] : service.txt) {
        keys.push_back(wide(key));
        values.push_back(wide(value));
    }
    std::vector<PCWSTR> keyPointers;
    std::vector<PCWSTR> valuePointers;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        keyPointers.push_back(keys[i].c_str());
        valuePointers.push_back(values[i].c_str());
    }

    Registration& registration = *_impl->registration;
    // The instance copies every string it is given.
    registration.instance = functions.constructInstance(
        instanceName.c_str(), hostName.c_str(), nullptr, nullptr, service.port, 0, 0,
        static_cast<DWORD>(keys.size()), keyPointers.data(), valuePointers.data());
    if (registration.instance == nullptr) {
        done(Error("DnsServiceConstructInstance failed", GetLastError()));
        return;
    }
    registration.request.Version = DNS_QUERY_REQUEST_VERSION1;
    registration.request.InterfaceIndex = 0;
    registration.request.pServiceInstance = registration.instance;
    registration.request.pRegisterCompletionCallback = Registration::onComplete;
    registration.registered = Registration::submit(_impl->registration, functions.registerService,
                                                   "DnsServiceRegister", std::move(done));
}

void DnsSdBroadcast::stop(DnsSdCompletion done) {
    Registration& registration = *_impl->registration;
    if (!registration.registered) {
        done(std::nullopt);
        return;
    }
    // A failed stop leaves the service registered, so that it can be stopped again.
    Registration::submit(
        _impl->registration, dnsSdFunctions().deregisterService, "DnsServiceDeRegister",
        [self = _impl->registration, done = std::move(done)](std::optional<Error> error) {
            if (!error)
                self->registered = false;
            done(std::move(error));
        });
}

} // namespace zandivo::platform

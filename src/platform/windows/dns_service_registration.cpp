#include "platform/windows/dns_service_registration.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace zandivo::platform {

struct DnsServiceState {
    DnsServiceFunctions functions;
    std::chrono::milliseconds timeLimit;
    std::shared_ptr<DNS_SERVICE_INSTANCE> instance;
    // From an awaited register answer to a deregister answer (or a stop that gave up waiting).
    // Guarded by the requests' lock.
    bool registered = false;
};

namespace {

// DNS_REQUEST_PENDING 9506: the request was accepted and its answer will come (older SDK
// headers lack the name).
constexpr DWORD requestPending = 9506;

enum class Kind { registration, deregistration };

// One request handed to the system, with its own record: the system may read it until it
// answers.
struct Request {
    Kind kind;
    std::shared_ptr<DnsServiceState> state;
    DNS_SERVICE_REGISTER_REQUEST record{};
    DnsSdCompletion done; // empty once answered, given up on, or no longer wanted
    PTP_TIMER timer = nullptr;
};

// Every request the system may still answer, by the number handed to it as context. A request
// stays listed until its first answer, also past its time limit, so that a late answer finds it
// and a second answer finds nothing. Completions run under the lock: once their owner has
// dropped them under the same lock, none is running and none will run.
struct Requests {
    std::recursive_mutex mutex;
    std::map<std::uintptr_t, std::shared_ptr<Request>> byContext;
    std::uintptr_t next = 1;
};

// Never destroyed: the system may still answer while the process ends.
Requests& requests() {
    static auto* const all = new Requests;
    return *all;
}

void closeTimer(Request& request) {
    if (request.timer == nullptr)
        return;
    SetThreadpoolTimer(request.timer, nullptr, 0, 0);
    CloseThreadpoolTimer(request.timer);
    request.timer = nullptr;
}

std::string describe(std::chrono::milliseconds limit) {
    if (limit.count() % 1000 == 0)
        return std::to_string(limit.count() / 1000) + " seconds";
    return std::to_string(limit.count()) + " ms";
}

void submit(const std::shared_ptr<DnsServiceState>& state, Kind kind, DnsSdCompletion done);

VOID WINAPI onAnswer(DWORD status, PVOID context, PDNS_SERVICE_INSTANCE answered) {
    std::shared_ptr<DnsServiceState> withdraw;
    {
        Requests& all = requests();
        const std::lock_guard lock(all.mutex);
        const auto it = all.byContext.find(reinterpret_cast<std::uintptr_t>(context));
        if (it == all.byContext.end())
            return;
        const std::shared_ptr<Request> request = it->second;
        all.byContext.erase(it);
        closeTimer(*request);
        DnsServiceState& state = *request->state;
        if (answered != nullptr)
            state.functions.freeInstance(answered);

        const bool registration = request->kind == Kind::registration;
        std::optional<Error> error;
        if (status != ERROR_SUCCESS)
            error = Error(
                registration ? "DnsServiceRegister failed" : "DnsServiceDeRegister failed", status);
        const bool awaited = request->done != nullptr;
        if (!error && registration && awaited)
            state.registered = true;
        else if (!error && registration)
            withdraw = request->state; // nobody wants this service any more
        else if (!error)
            state.registered = false;
        if (awaited)
            std::exchange(request->done, nullptr)(std::move(error));
    }
    if (withdraw)
        submit(withdraw, Kind::deregistration, nullptr);
}

VOID CALLBACK onTimeLimit(PTP_CALLBACK_INSTANCE, PVOID context, PTP_TIMER) {
    Requests& all = requests();
    const std::lock_guard lock(all.mutex);
    const auto it = all.byContext.find(reinterpret_cast<std::uintptr_t>(context));
    if (it == all.byContext.end())
        return;
    Request& request = *it->second;
    closeTimer(request);
    const DnsSdCompletion done = std::exchange(request.done, nullptr);
    if (!done)
        return;
    if (request.kind == Kind::registration) {
        done(Error("DnsServiceRegister got no answer within " + describe(request.state->timeLimit) +
                   ": the DNS Client service does not respond"));
    } else {
        // Quitting must not wait for a service that does not answer.
        request.state->registered = false;
        done(std::nullopt);
    }
}

void submit(const std::shared_ptr<DnsServiceState>& state, Kind kind, DnsSdCompletion done) {
    const auto request = std::make_shared<Request>();
    request->kind = kind;
    request->state = state;
    request->done = std::move(done);
    request->record.Version = DNS_QUERY_REQUEST_VERSION1;
    request->record.InterfaceIndex = 0;
    request->record.pServiceInstance = state->instance.get();
    request->record.pRegisterCompletionCallback = onAnswer;

    Requests& all = requests();
    std::uintptr_t context = 0;
    {
        const std::lock_guard lock(all.mutex);
        context = all.next++;
        all.byContext.emplace(context, request);
        request->record.pQueryContext = reinterpret_cast<PVOID>(context);
        request->timer =
            CreateThreadpoolTimer(onTimeLimit, reinterpret_cast<PVOID>(context), nullptr);
        if (request->timer == nullptr) {
            onAnswer(GetLastError(), reinterpret_cast<PVOID>(context), nullptr);
            return;
        }
        // A negative due time is relative, in units of 100 ns.
        ULARGE_INTEGER due;
        due.QuadPart = static_cast<ULONGLONG>(-state->timeLimit.count() * 10'000);
        FILETIME dueTime{due.LowPart, due.HighPart};
        SetThreadpoolTimer(request->timer, &dueTime, 0, 0);
    }
    // Outside the lock: the system may answer on another thread before this call returns.
    const auto& operation = kind == Kind::registration ? state->functions.registerService
                                                       : state->functions.deregisterService;
    const DWORD status = operation(&request->record, nullptr);
    // Any other status is a refusal, and no answer follows.
    if (status != requestPending)
        onAnswer(status, reinterpret_cast<PVOID>(context), nullptr);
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

DnsServiceRegistration::DnsServiceRegistration(DnsServiceFunctions functions,
                                               std::chrono::milliseconds timeLimit)
    : _state(std::make_shared<DnsServiceState>()) {
    _state->functions = std::move(functions);
    _state->timeLimit = timeLimit;
}

DnsServiceRegistration::~DnsServiceRegistration() {
    bool withdraw = false;
    {
        Requests& all = requests();
        const std::lock_guard lock(all.mutex);
        bool deregistering = false;
        for (const auto& [context, request] : all.byContext) {
            if (request->state != _state)
                continue;
            request->done = nullptr;
            deregistering = deregistering || request->kind == Kind::deregistration;
        }
        withdraw = _state->registered && !deregistering;
    }
    if (withdraw)
        submit(_state, Kind::deregistration, nullptr);
}

void DnsServiceRegistration::start(const DnsSdService& service, DnsSdCompletion done) {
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

    // The instance copies every string it is given.
    const PDNS_SERVICE_INSTANCE instance = _state->functions.constructInstance(
        instanceName.c_str(), hostName.c_str(), service.port, static_cast<DWORD>(keys.size()),
        keyPointers.data(), valuePointers.data());
    if (instance == nullptr) {
        done(Error("DnsServiceConstructInstance failed", GetLastError()));
        return;
    }
    _state->instance.reset(instance, [free = _state->functions.freeInstance](
                                         PDNS_SERVICE_INSTANCE owned) { free(owned); });
    submit(_state, Kind::registration, std::move(done));
}

void DnsServiceRegistration::stop(DnsSdCompletion done) {
    bool registered = false;
    {
        const std::lock_guard lock(requests().mutex);
        registered = _state->registered;
    }
    if (!registered) {
        done(std::nullopt);
        return;
    }
    // A failed stop leaves the service registered, so that it can be stopped again.
    submit(_state, Kind::deregistration, std::move(done));
}

} // namespace zandivo::platform

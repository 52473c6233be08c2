// The registration against a stand-in for dnsapi.dll's DNS-SD functions (Wine has none) that
// answers as the system does, on a thread of its own, or late, never, or twice.
#include "platform/windows/dns_service_registration.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gmock/gmock.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zandivo::platform {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::HasSubstr;

constexpr auto timeLimit = 200ms;
constexpr DWORD requestPending = 9506;

// Records each request and answers it only when the test says so, reading the callback and
// the context from the request record at that moment, as the system may.
class FakeDnsService {
public:
    struct Submitted {
        bool registration;
        PDNS_SERVICE_REGISTER_REQUEST record;
        PDNS_SERVICE_INSTANCE instance;
    };

    DnsServiceFunctions functions() {
        return {
            [this](PCWSTR, PCWSTR, WORD port, DWORD, PCWSTR*, PCWSTR*) {
                auto* instance = new DNS_SERVICE_INSTANCE{};
                instance->wPort = port;
                ++instancesBuilt;
                return instance;
            },
            [this](PDNS_SERVICE_INSTANCE instance) {
                delete instance;
                ++instancesFreed;
            },
            [this](PDNS_SERVICE_REGISTER_REQUEST record, PDNS_SERVICE_CANCEL) {
                return submit(true, record);
            },
            [this](PDNS_SERVICE_REGISTER_REQUEST record, PDNS_SERVICE_CANCEL) {
                return submit(false, record);
            },
        };
    }

    // Answers request `index` on a thread of the "system", and waits until the answer is done.
    void answer(std::size_t index, DWORD status) {
        const Submitted request = submitted(index);
        std::thread([&] {
            request.record->pRegisterCompletionCallback(status, request.record->pQueryContext,
                                                        nullptr);
        }).join();
    }

    Submitted submitted(std::size_t index) {
        const std::lock_guard lock(_mutex);
        return _submitted.at(index);
    }
    std::size_t count() {
        const std::lock_guard lock(_mutex);
        return _submitted.size();
    }

    DWORD immediateStatus =
        requestPending; // what DnsServiceRegister and DnsServiceDeRegister return
    std::atomic<int> instancesBuilt = 0;
    std::atomic<int> instancesFreed = 0;

private:
    DWORD submit(bool registration, PDNS_SERVICE_REGISTER_REQUEST record) {
        const std::lock_guard lock(_mutex);
        _submitted.push_back({registration, record, record->pServiceInstance});
        return immediateStatus;
    }

    std::mutex _mutex;
    std::vector<Submitted> _submitted;
};

// Every answer a completion got, from whichever thread: "success" or the error's text.
class Answers {
public:
    DnsSdCompletion completion() {
        return [this](std::optional<Error> error) {
            const std::lock_guard lock(_mutex);
            _answers.push_back(error ? error->what() : "success");
            _arrived.notify_all();
        };
    }

    // The answers once at least one has come, or none after five seconds.
    std::vector<std::string> await() {
        std::unique_lock lock(_mutex);
        _arrived.wait_for(lock, 5s, [&] { return !_answers.empty(); });
        return _answers;
    }

    std::vector<std::string> now() {
        const std::lock_guard lock(_mutex);
        return _answers;
    }

private:
    std::mutex _mutex;
    std::condition_variable _arrived;
    std::vector<std::string> _answers;
};

const DnsSdService service{
    "pc", "_zandivo._tcp", 50123, {{"ip", "192.168.1.20"}, {"port", "50123"}}};

class DnsServiceRegistrationTest : public testing::Test {
protected:
    FakeDnsService system;
    std::optional<DnsServiceRegistration> registration{std::in_place, system.functions(),
                                                       timeLimit};

    // A started registration, the system having accepted it.
    void startRegistered() {
        Answers started;
        registration->start(service, started.completion());
        system.answer(0, ERROR_SUCCESS);
        ASSERT_THAT(started.now(), ElementsAre("success"));
    }
};

TEST_F(DnsServiceRegistrationTest, StartsAndStopsTheOneInstance) {
    startRegistered();
    Answers stopped;
    registration->stop(stopped.completion());

    ASSERT_EQ(system.count(), 2u);
    const auto registered = system.submitted(0);
    const auto deregistered = system.submitted(1);
    EXPECT_TRUE(registered.registration);
    EXPECT_FALSE(deregistered.registration);
    EXPECT_EQ(deregistered.instance, registered.instance);
    EXPECT_EQ(registered.instance->wPort, 50123);

    system.answer(1, ERROR_SUCCESS);
    EXPECT_THAT(stopped.now(), ElementsAre("success"));
    registration.reset();
    EXPECT_EQ(system.count(), 2u); // withdrawn already
    EXPECT_EQ(system.instancesFreed.load(), system.instancesBuilt.load());
}

TEST_F(DnsServiceRegistrationTest, AStartNeverAnsweredFailsAfterTheTimeLimit) {
    Answers started;
    registration->start(service, started.completion());

    EXPECT_THAT(started.await(),
                ElementsAre(HasSubstr("DnsServiceRegister got no answer within 200 ms")));

    // Nothing is registered, so a stop has nothing to withdraw.
    Answers stopped;
    registration->stop(stopped.completion());
    EXPECT_THAT(stopped.now(), ElementsAre("success"));
    EXPECT_EQ(system.count(), 1u);
}

TEST_F(DnsServiceRegistrationTest, ASuccessAfterTheTimeLimitIsWithdrawnAtOnce) {
    Answers started;
    registration->start(service, started.completion());
    ASSERT_EQ(started.await().size(), 1u);

    system.answer(0, ERROR_SUCCESS);

    EXPECT_EQ(started.now().size(), 1u); // the failure stands, answered once
    ASSERT_EQ(system.count(), 2u);
    EXPECT_FALSE(system.submitted(1).registration);
    EXPECT_EQ(system.submitted(1).instance, system.submitted(0).instance);
}

TEST_F(DnsServiceRegistrationTest, ASecondAnswerIsIgnored) {
    Answers started;
    registration->start(service, started.completion());

    system.answer(0, ERROR_SUCCESS);
    system.answer(0, ERROR_SUCCESS);
    system.answer(0, ERROR_INVALID_PARAMETER);
    std::this_thread::sleep_for(2 * timeLimit); // the time limit passes, too

    EXPECT_THAT(started.now(), ElementsAre("success"));
    EXPECT_EQ(system.count(), 1u);
}

TEST_F(DnsServiceRegistrationTest, AStopNeverAnsweredGoesOnAfterTheTimeLimit) {
    startRegistered();
    Answers stopped;
    registration->stop(stopped.completion());

    EXPECT_THAT(stopped.await(), ElementsAre("success"));
    // Given up on, the service is not withdrawn a second time.
    registration.reset();
    EXPECT_EQ(system.count(), 2u);
}

TEST_F(DnsServiceRegistrationTest, AFailedStopLeavesTheServiceToStopAgain) {
    startRegistered();
    Answers failed;
    registration->stop(failed.completion());
    system.answer(1, ERROR_TIMEOUT);
    EXPECT_THAT(failed.now(), ElementsAre("DnsServiceDeRegister failed (error 1460)"));

    Answers stopped;
    registration->stop(stopped.completion());
    ASSERT_EQ(system.count(), 3u);
    system.answer(2, ERROR_SUCCESS);
    EXPECT_THAT(stopped.now(), ElementsAre("success"));
}

TEST_F(DnsServiceRegistrationTest, ARefusedStartAnswersAtOnceAndLeavesNothingPending) {
    system.immediateStatus = ERROR_INVALID_PARAMETER;
    Answers started;
    registration->start(service, started.completion());

    EXPECT_THAT(started.now(), ElementsAre("DnsServiceRegister failed (error 87)"));
    std::this_thread::sleep_for(2 * timeLimit);
    EXPECT_EQ(started.now().size(), 1u);
}

// Quit while the system still works on the registration: nobody is told anything afterwards,
// and a registration that then succeeds is withdrawn. The withdrawal has a request record of its
// own, so the registration's answer still reaches the registration.
TEST_F(DnsServiceRegistrationTest, DestroyedWhileRegisteringAnswersNobodyAndWithdrawsLater) {
    Answers started;
    registration->start(service, started.completion());
    registration.reset();

    system.answer(0, ERROR_SUCCESS);

    EXPECT_THAT(started.now(), testing::IsEmpty());
    ASSERT_EQ(system.count(), 2u);
    EXPECT_FALSE(system.submitted(1).registration);
    system.answer(1, ERROR_SUCCESS);
    EXPECT_EQ(system.instancesFreed.load(), system.instancesBuilt.load());
}

TEST_F(DnsServiceRegistrationTest, DestroyedWhileRegisteredWithdrawsTheService) {
    startRegistered();
    registration.reset();

    ASSERT_EQ(system.count(), 2u);
    EXPECT_FALSE(system.submitted(1).registration);
}

} // namespace
} // namespace zandivo::platform

#include "platform/dns_sd.h"

#include <windows.h>

#include <future>
#include <gmock/gmock.h>

namespace zandivo::platform {
namespace {

using testing::HasSubstr;

// Waits for the broadcaster's answer, which may come on a thread of the system.
template <typename Value, typename Callback> class Answer {
public:
    Callback callback() {
        return [this](Value value) { _promise.set_value(std::move(value)); };
    }
    Value get() { return _promise.get_future().get(); }

private:
    std::promise<Value> _promise;
};

bool systemHasDnsSd() {
    HMODULE dnsapi = LoadLibraryW(L"dnsapi.dll");
    return dnsapi != nullptr && GetProcAddress(dnsapi, "DnsServiceRegister") != nullptr;
}

TEST(DnsSdBroadcast, StartSaysItIsUnavailableNamingTheMissingDnsapiFunction) {
    if (systemHasDnsSd())
        GTEST_SKIP() << "this system has DnsServiceRegister (Wine has none)";
    DnsSdBroadcast broadcast;
    Answer<DnsSdStatus, DnsSdStatusListener> answer;

    broadcast.start({"pc", "_zandivo._tcp", 50123, {{"ip", "192.168.1.20"}, {"port", "50123"}}},
                    answer.callback());

    const DnsSdStatus status = answer.get();
    EXPECT_EQ(status.state, DnsSdStatus::State::Unavailable);
    EXPECT_THAT(status.detail,
                HasSubstr("DNS-SD is not available on this system: dnsapi.dll has no DnsService"));
    EXPECT_THAT(status.detail, HasSubstr("Windows 10 version 1809"));
}

TEST(DnsSdBroadcast, StopWithoutARegistrationAnswersAtOnce) {
    DnsSdBroadcast broadcast;
    Answer<std::optional<Error>, DnsSdCompletion> answer;

    broadcast.stop(answer.callback());

    EXPECT_FALSE(answer.get());
}

} // namespace
} // namespace zandivo::platform

#include "platform/dns_sd.h"

#include <windows.h>
#include <future>
#include <gmock/gmock.h>

namespace zandivo::platform {
namespace {

using testing::HasSubstr;

// Waits for the broadcaster's answer, which may come on a thread of the system.
class Answer {
public:
    DnsSdCompletion completion() {
        return [this](std::optional<Error> error) { _promise.set_value(std::move(error)); };
    }
    std::optional<Error> get() { return _promise.get_future().get(); }

private:
    std::promise<std::optional<Error>> _promise;
};

bool systemHasDnsSd() {
    HMODULE dnsapi = LoadLibraryW(L"dnsapi.dll");
    return dnsapi != nullptr && GetProcAddress(dnsapi, "DnsServiceRegister") != nullptr;
}

TEST(DnsSdBroadcast, StartFailsNamingTheMissingDnsapiFunction) {
    if (systemHasDnsSd())
        GTEST_SKIP() << "this system has DnsServiceRegister (Wine has none)";
    DnsSdBroadcast broadcast;
    Answer answer;

    broadcast.start({"pc", "_zandivo._tcp", 50123, {{"ip", "192.168.1.20"}, {"port", "50123"}}},
                    answer.completion());

    const std::optional<Error> error = answer.get();
    ASSERT_TRUE(error);
    EXPECT_THAT(error->what(),
                HasSubstr("DNS-SD is not available on this system: dnsapi.dll has no DnsService"));
    EXPECT_THAT(error->what(), HasSubstr("Windows 10 version 1809"));
}

TEST(DnsSdBroadcast, StopWithoutARegistrationAnswersAtOnce) {
    DnsSdBroadcast broadcast;
    Answer answer;

    broadcast.stop(answer.completion());

    EXPECT_FALSE(answer.get());
}

} // namespace
} // namespace zandivo::platform

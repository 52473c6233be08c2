#include "app/app_state.h"

#include <gmock/gmock.h>

#include <functional>
#include <string>
#include <vector>

namespace zandivo {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

TEST(AppState, StartsEmpty) {
    const AppState state;
    EXPECT_THAT(state.connectedDevices(), IsEmpty());
    EXPECT_EQ(state.lastCommand(), "\xE2\x80\x94");
    EXPECT_EQ(state.pairingPin(), std::nullopt);
    EXPECT_EQ(state.pairingDeviceName(), std::nullopt);
    EXPECT_THAT(state.trustedDevices(), IsEmpty());
    EXPECT_FALSE(state.isAdvertising());
    EXPECT_EQ(state.advertisingMessage(), std::nullopt);
    EXPECT_FALSE(state.startAtLogin());
}

struct SetterCase {
    const char* name;
    std::function<void(AppState&)> set;
    std::function<void(const AppState&)> expectValues;
};

void PrintTo(const SetterCase& c, std::ostream* os) { *os << c.name; }

class Setters : public testing::TestWithParam<SetterCase> {};

// Listeners see the new values when they run, and a repeated, unchanged value notifies again.
TEST_P(Setters, AssignThenNotifyEveryListenerOncePerCall) {
    AppState state;
    int first = 0;
    int second = 0;
    state.addStateListener([&] {
        ++first;
        GetParam().expectValues(state);
    });
    state.addStateListener([&] { ++second; });
    GetParam().set(state);
    GetParam().set(state);
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 2);
}

INSTANTIATE_TEST_SUITE_P(
    AppState, Setters,
    testing::Values(
        SetterCase{"ConnectedDevices", [](AppState& s) { s.setConnectedDevices({"A", "B"}); },
                   [](const AppState& s) { EXPECT_THAT(s.connectedDevices(), ElementsAre("A", "B")); }},
        SetterCase{"LastCommand", [](AppState& s) { s.setLastCommand("YTM Like"); },
                   [](const AppState& s) { EXPECT_EQ(s.lastCommand(), "YTM Like"); }},
        SetterCase{"StartPairing", [](AppState& s) { s.startPairing("Phone", "012345"); },
                   [](const AppState& s) {
                       EXPECT_EQ(s.pairingDeviceName(), "Phone");
                       EXPECT_EQ(s.pairingPin(), "012345");
                   }},
        SetterCase{"EndPairingWithNothingPending", [](AppState& s) { s.endPairing(); },
                   [](const AppState& s) {
                       EXPECT_EQ(s.pairingDeviceName(), std::nullopt);
                       EXPECT_EQ(s.pairingPin(), std::nullopt);
                   }},
        SetterCase{"TrustedDevices", [](AppState& s) { s.setTrustedDevices({TrustedDevice("id", "Phone", "")}); },
                   [](const AppState& s) { EXPECT_THAT(s.trustedDevices(), ElementsAre(TrustedDevice("id", "Phone", ""))); }},
        SetterCase{"AdvertisingFailed", [](AppState& s) { s.setBonjourAdvertising(false, "mDNS advertising failed: x"); },
                   [](const AppState& s) {
                       EXPECT_FALSE(s.isAdvertising());
                       EXPECT_EQ(s.advertisingMessage(), "mDNS advertising failed: x");
                   }},
        SetterCase{"StartAtLogin", [](AppState& s) { s.setStartAtLogin(true); },
                   [](const AppState& s) { EXPECT_TRUE(s.startAtLogin()); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AppState, PairingEndsWhicheverRequestWasPending) {
    AppState state;
    state.startPairing("First", "111111");
    state.startPairing("Second", "111111");
    EXPECT_EQ(state.pairingDeviceName(), "Second");
    state.endPairing();
    EXPECT_EQ(state.pairingDeviceName(), std::nullopt);
    EXPECT_EQ(state.pairingPin(), std::nullopt);
}

TEST(AppState, AdvertisingWithoutMessageClearsAnEarlierOne) {
    AppState state;
    state.setBonjourAdvertising(false, "mDNS advertising failed: x");
    state.setBonjourAdvertising(true);
    EXPECT_TRUE(state.isAdvertising());
    EXPECT_EQ(state.advertisingMessage(), std::nullopt);
}

// Registration order; a listener removed before its turn is skipped, one added meanwhile
// waits for the next notification, and one that removes itself is safe.
TEST(AppState, ListenersRunInOrderAndHonourRemovalDuringANotification) {
    AppState state;
    std::vector<std::string> calls;
    AppState::ListenerId second{};
    AppState::ListenerId selfRemoving{};
    bool addedLate = false;
    selfRemoving = state.addStateListener([&] {
        calls.push_back("selfRemoving");
        state.removeStateListener(selfRemoving);
    });
    state.addStateListener([&] {
        calls.push_back("first");
        state.removeStateListener(second);
        if (!addedLate) {
            addedLate = true;
            state.addStateListener([&] { calls.push_back("late"); });
        }
    });
    second = state.addStateListener([&] { calls.push_back("second"); });
    state.addStateListener([&] { calls.push_back("third"); });

    state.setLastCommand("a");
    EXPECT_THAT(calls, ElementsAre("selfRemoving", "first", "third"));
    calls.clear();
    state.setLastCommand("b");
    EXPECT_THAT(calls, ElementsAre("first", "third", "late"));
}

TEST(AppState, RemovingOneRegistrationOfTheSameCallableKeepsTheOther) {
    AppState state;
    int calls = 0;
    const auto count = [&] { ++calls; };
    const auto id = state.addStateListener(count);
    state.addStateListener(count);
    state.removeStateListener(id);
    state.setStartAtLogin(false);
    EXPECT_EQ(calls, 1);
}

} // namespace
} // namespace zandivo

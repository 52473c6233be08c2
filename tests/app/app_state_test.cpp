/*
 * Tests AppState, the observable state the window reads: its empty initial values, that each
 * setter assigns every field before notifying and notifies exactly its own fields once per call,
 * that each Qt property's notify signal is the one paired with it in the table below, and how
 * properties look through QVariant as QML reads them. The changeSignals table ties each field name
 * to its change signal and is shared by the setter test and the property check.
 */
#include "app/app_state.h"

#include <QMetaMethod>
#include <QMetaProperty>
#include <algorithm>
#include <functional>
#include <gmock/gmock.h>
#include <string>
#include <vector>

namespace zandivo {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Before any setter runs, lastCommand holds a one-character placeholder, not an empty string.
TEST(AppState, StartsEmpty) {
    const AppState state;
    EXPECT_THAT(state.connectedDevices(), IsEmpty());
    EXPECT_THAT(state.connectedDeviceIDs(), IsEmpty());
    EXPECT_EQ(state.lastCommand(), QString::fromUtf8("\xE2\x80\x94"));
    EXPECT_THAT(state.pairingRequests(), IsEmpty());
    EXPECT_EQ(state.pairingWarning(), std::nullopt);
    EXPECT_THAT(state.trustedDevices(), IsEmpty());
    EXPECT_FALSE(state.isAdvertising());
    EXPECT_EQ(state.advertisingMessage(), std::nullopt);
    EXPECT_FALSE(state.advertisingRetrying());
    // reachableAt starts as an empty string, not as an absent value.
    EXPECT_EQ(state.reachableAt(), "");
    EXPECT_EQ(state.firewallMessage(), std::nullopt);
    EXPECT_FALSE(state.startAtLogin());
}

// Every change signal of the state, by the name of its field (a property, but for the pairing
// requests, which the window reads through a list model).
const std::pair<const char*, void (AppState::*)()> changeSignals[] = {
    {"connectedDevices", &AppState::connectedDevicesChanged},
    {"lastCommand", &AppState::lastCommandChanged},
    {"pairingRequests", &AppState::pairingRequestsChanged},
    {"pairingWarning", &AppState::pairingWarningChanged},
    {"storeNotice", &AppState::storeNoticeChanged},
    {"trustedDevices", &AppState::trustedDevicesChanged},
    {"isAdvertising", &AppState::isAdvertisingChanged},
    {"advertisingMessage", &AppState::advertisingMessageChanged},
    {"advertisingRetrying", &AppState::advertisingRetryingChanged},
    {"reachableAt", &AppState::reachableAtChanged},
    {"firewallMessage", &AppState::firewallMessageChanged},
    {"startAtLogin", &AppState::startAtLoginChanged},
};

// One setter scenario: name labels the test instance, set makes the call, notified lists in order
// the field names one call must signal, and expectValues checks the state from inside each signal
// handler.
struct SetterCase {
    const char* name;
    std::function<void(AppState&)> set;
    std::vector<std::string> notified;
    std::function<void(const AppState&)> expectValues;
};

// Lets GoogleTest print a case by its name in failure messages instead of as raw bytes.
void PrintTo(const SetterCase& c, std::ostream* os) {
    *os << c.name;
}

class Setters : public testing::TestWithParam<SetterCase> {};

// Observers see every assigned field's new value when they are told, and a repeated,
// unchanged value notifies again.
TEST_P(Setters, AssignThenNotifyTheFieldsTheyAssignedOncePerCall) {
    AppState state;
    std::vector<std::string> notified;
    // Connects every signal in the table, not only the expected ones, so a stray notification
    // shows up as an extra entry.
    for (const auto& [property, signal] : changeSignals) {
        QObject::connect(&state, signal, [&, property = property] {
            notified.emplace_back(property);
            // Checking inside the handler proves every assigned field already holds its new value
            // when the first of several signals fires.
            GetParam().expectValues(state);
        });
    }
    // The second call repeats the same values and must still notify: setters do not compare with
    // the previous value.
    GetParam().set(state);
    GetParam().set(state);

    std::vector<std::string> expected = GetParam().notified;
    // The expected list is the case's list twice, e.g. AdvertisingFailed gives isAdvertising,
    // advertisingMessage, advertisingRetrying, then the same three again.
    expected.insert(expected.end(), GetParam().notified.begin(), GetParam().notified.end());
    EXPECT_EQ(notified, expected);
}

// The last lambda names each instance after its case, giving names such as
// AppState/Setters.AssignThenNotifyTheFieldsTheyAssignedOncePerCall/StartAtLogin.
INSTANTIATE_TEST_SUITE_P(
    AppState, Setters,
    testing::Values(
        SetterCase{"ConnectedDevices",
                   [](AppState& s) {
                       s.setConnectedDevices({{"id-a", "A"}, {"id-b", "B"}});
                   },
                   {"connectedDevices"},
                   [](const AppState& s) {
                       // Display names and IDs are kept in parallel, in the order given.
                       EXPECT_THAT(s.connectedDevices(), ElementsAre("A", "B"));
                       EXPECT_THAT(s.connectedDeviceIDs(), ElementsAre("id-a", "id-b"));
                   }},
        SetterCase{"LastCommand",
                   [](AppState& s) { s.setLastCommand("YTM Like"); },
                   {"lastCommand"},
                   [](const AppState& s) { EXPECT_EQ(s.lastCommand(), "YTM Like"); }},
        SetterCase{"PairingRequests",
                   [](AppState& s) {
                       // The request's fields are given by position; only deviceName and
                       // pinEntered are checked.
                       s.setPairingRequests({{1, "Phone", "192.168.1.7", "012345", true, false}});
                   },
                   {"pairingRequests"},
                   [](const AppState& s) {
                       ASSERT_EQ(s.pairingRequests().size(), 1);
                       EXPECT_EQ(s.pairingRequests()[0].deviceName, "Phone");
                       EXPECT_TRUE(s.pairingRequests()[0].pinEntered);
                   }},
        SetterCase{"NoPairingRequests",
                   [](AppState& s) { s.setPairingRequests({}); },
                   {"pairingRequests"},
                   [](const AppState& s) { EXPECT_THAT(s.pairingRequests(), IsEmpty()); }},
        SetterCase{"PairingWarning",
                   [](AppState& s) { s.setPairingWarning("3 wrong PINs from 192.168.1.7"); },
                   {"pairingWarning"},
                   [](const AppState& s) {
                       EXPECT_EQ(s.pairingWarning(), "3 wrong PINs from 192.168.1.7");
                   }},
        SetterCase{"StoreNotice",
                   [](AppState& s) { s.setStoreNotice("set aside in /x"); },
                   {"storeNotice"},
                   [](const AppState& s) { EXPECT_EQ(s.storeNotice(), "set aside in /x"); }},
        SetterCase{"TrustedDevices",
                   [](AppState& s) { s.setTrustedDevices({TrustedDevice("id", "Phone", "")}); },
                   {"trustedDevices"},
                   [](const AppState& s) {
                       EXPECT_THAT(s.trustedDevices(),
                                   ElementsAre(TrustedDevice("id", "Phone", "")));
                   }},
        SetterCase{
            "AdvertisingFailed",
            [](AppState& s) { s.setBonjourAdvertising(false, "mDNS advertising failed: x"); },
            {"isAdvertising", "advertisingMessage", "advertisingRetrying"},
            [](const AppState& s) {
                // One setBonjourAdvertising call assigns three fields and so emits three signals,
                // in this order; without a third argument retrying stays false.
                EXPECT_FALSE(s.isAdvertising());
                EXPECT_EQ(s.advertisingMessage(), "mDNS advertising failed: x");
                EXPECT_FALSE(s.advertisingRetrying());
            }},
        SetterCase{
            "AdvertisingRetrying",
            [](AppState& s) { s.setBonjourAdvertising(false, "mDNS advertising failed: y", true); },
            {"isAdvertising", "advertisingMessage", "advertisingRetrying"},
            [](const AppState& s) { EXPECT_TRUE(s.advertisingRetrying()); }},
        SetterCase{"ReachableAt",
                   [](AppState& s) { s.setReachableAt("192.168.1.20:40123"); },
                   {"reachableAt"},
                   [](const AppState& s) { EXPECT_EQ(s.reachableAt(), "192.168.1.20:40123"); }},
        SetterCase{
            "FirewallMessage",
            [](AppState& s) { s.setFirewallMessage("the firewall rule could not be added: x"); },
            {"firewallMessage"},
            [](const AppState& s) {
                EXPECT_EQ(s.firewallMessage(), "the firewall rule could not be added: x");
            }},
        SetterCase{"StartAtLogin",
                   [](AppState& s) { s.setStartAtLogin(true); },
                   {"startAtLogin"},
                   [](const AppState& s) { EXPECT_TRUE(s.startAtLogin()); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Starting at propertyOffset walks only AppState's own properties, so those inherited from QObject
// need no entry in the table.
TEST(AppState, EveryPropertyHasItsOwnChangeSignal) {
    const QMetaObject& meta = AppState::staticMetaObject;
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
        const QMetaProperty property = meta.property(i);
        const auto named = std::find_if(
            std::begin(changeSignals), std::end(changeSignals),
            [&](const auto& entry) { return property.name() == std::string(entry.first); });
        // A property missing from the table fails here, so a new property needs its signal added
        // to the table.
        ASSERT_NE(named, std::end(changeSignals)) << property.name();
        EXPECT_EQ(property.notifySignal(), QMetaMethod::fromSignal(named->second))
            << property.name();
    }
}

TEST(AppState, AdvertisingWithoutMessageClearsAnEarlierOne) {
    AppState state;
    state.setBonjourAdvertising(false, "mDNS advertising failed: x");
    // Leaving out the message resets it to absent rather than keeping the earlier failure text.
    state.setBonjourAdvertising(true);
    EXPECT_TRUE(state.isAdvertising());
    EXPECT_EQ(state.advertisingMessage(), std::nullopt);
}

// What QML reads: strings, lists and flags, and undefined (an invalid QVariant) for an
// absent value.
TEST(AppState, PropertiesReadAsQmlSeesThem) {
    AppState state;
    // Absent optionals read as an invalid QVariant, which QML sees as undefined.
    EXPECT_FALSE(state.property("pairingWarning").isValid());
    EXPECT_FALSE(state.property("advertisingMessage").isValid());
    EXPECT_FALSE(state.property("firewallMessage").isValid());
    EXPECT_EQ(state.property("trustedDevices").toList(), QVariantList());

    state.setPairingWarning("3 wrong PINs from 192.168.1.7");
    state.setBonjourAdvertising(false, "mDNS advertising failed: x");
    // connectedDevices reads as display names in the order given, not sorted: B before A.
    state.setConnectedDevices({{"id-b", "B"}, {"id-a", "A"}});
    state.setTrustedDevices({TrustedDevice("id-a", "A", "a.local")});
    EXPECT_EQ(state.property("pairingWarning"),
              QVariant(QStringLiteral("3 wrong PINs from 192.168.1.7")));
    EXPECT_EQ(state.property("advertisingMessage"),
              QVariant(QStringLiteral("mDNS advertising failed: x")));
    EXPECT_EQ(state.property("connectedDevices").toStringList(), QStringList({"B", "A"}));
    // Each trusted device reads as a map with deviceID, displayName and hostName keys.
    EXPECT_EQ(state.property("trustedDevices").toList(),
              QVariantList({QVariantMap{
                  {"deviceID", "id-a"}, {"displayName", "A"}, {"hostName", "a.local"}}}));
    EXPECT_EQ(state.property("lastCommand"), QVariant(QString::fromUtf8("\xE2\x80\x94")));
    EXPECT_EQ(state.property("isAdvertising"), QVariant(false));
    EXPECT_EQ(state.property("startAtLogin"), QVariant(false));
}

} // namespace
} // namespace zandivo

#include "app/app_state.h"

#include <QMetaMethod>
#include <QMetaProperty>
#include <functional>
#include <gmock/gmock.h>
#include <string>
#include <vector>

namespace zandivo {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

TEST(AppState, StartsEmpty) {
    const AppState state;
    EXPECT_THAT(state.connectedDevices(), IsEmpty());
    EXPECT_THAT(state.connectedDeviceIDs(), IsEmpty());
    EXPECT_EQ(state.lastCommand(), QString::fromUtf8("\xE2\x80\x94"));
    EXPECT_EQ(state.pairingPin(), std::nullopt);
    EXPECT_EQ(state.pairingDeviceName(), std::nullopt);
    EXPECT_THAT(state.trustedDevices(), IsEmpty());
    EXPECT_FALSE(state.isAdvertising());
    EXPECT_EQ(state.advertisingMessage(), std::nullopt);
    EXPECT_FALSE(state.startAtLogin());
}

// Every change signal of the state, by the name of its property.
const std::pair<const char*, void (AppState::*)()> changeSignals[] = {
    {"connectedDevices", &AppState::connectedDevicesChanged},
    {"lastCommand", &AppState::lastCommandChanged},
    {"pairingPin", &AppState::pairingPinChanged},
    {"pairingDeviceName", &AppState::pairingDeviceNameChanged},
    {"trustedDevices", &AppState::trustedDevicesChanged},
    {"isAdvertising", &AppState::isAdvertisingChanged},
    {"advertisingMessage", &AppState::advertisingMessageChanged},
    {"startAtLogin", &AppState::startAtLoginChanged},
};

struct SetterCase {
    const char* name;
    std::function<void(AppState&)> set;
    std::vector<std::string> notified;
    std::function<void(const AppState&)> expectValues;
};

void PrintTo(const SetterCase& c, std::ostream* os) {
    *os << c.name;
}

class Setters : public testing::TestWithParam<SetterCase> {};

// Observers see every assigned field's new value when they are told, and a repeated,
// unchanged value notifies again.
TEST_P(Setters, AssignThenNotifyTheFieldsTheyAssignedOncePerCall) {
    AppState state;
    std::vector<std::string> notified;
    for (const auto& [property, signal] : changeSignals) {
        QObject::connect(&state, signal, [&, property = property] {
            notified.emplace_back(property);
            GetParam().expectValues(state);
        });
    }
    GetParam().set(state);
    GetParam().set(state);

    std::vector<std::string> expected = GetParam().notified;
    expected.insert(expected.end(), GetParam().notified.begin(), GetParam().notified.end());
    EXPECT_EQ(notified, expected);
}

INSTANTIATE_TEST_SUITE_P(
    AppState, Setters,
    testing::Values(SetterCase{"ConnectedDevices",
                               [](AppState& s) {
                                   s.setConnectedDevices({{"id-a", "A"}, {"id-b", "B"}});
                               },
                               {"connectedDevices"},
                               [](const AppState& s) {
                                   EXPECT_THAT(s.connectedDevices(), ElementsAre("A", "B"));
                                   EXPECT_THAT(s.connectedDeviceIDs(), ElementsAre("id-a", "id-b"));
                               }},
                    SetterCase{"LastCommand",
                               [](AppState& s) { s.setLastCommand("YTM Like"); },
                               {"lastCommand"},
                               [](const AppState& s) { EXPECT_EQ(s.lastCommand(), "YTM Like"); }},
                    SetterCase{"StartPairing",
                               [](AppState& s) { s.startPairing("Phone", "012345"); },
                               {"pairingDeviceName", "pairingPin"},
                               [](const AppState& s) {
                                   EXPECT_EQ(s.pairingDeviceName(), "Phone");
                                   EXPECT_EQ(s.pairingPin(), "012345");
                               }},
                    SetterCase{"EndPairingWithNothingPending",
                               [](AppState& s) { s.endPairing(); },
                               {"pairingDeviceName", "pairingPin"},
                               [](const AppState& s) {
                                   EXPECT_EQ(s.pairingDeviceName(), std::nullopt);
                                   EXPECT_EQ(s.pairingPin(), std::nullopt);
                               }},
                    SetterCase{"TrustedDevices",
                               [](AppState& s) {
                                   s.setTrustedDevices({TrustedDevice("id", "Phone", "")});
                               },
                               {"trustedDevices"},
                               [](const AppState& s) {
                                   EXPECT_THAT(s.trustedDevices(),
                                               ElementsAre(TrustedDevice("id", "Phone", "")));
                               }},
                    SetterCase{"AdvertisingFailed",
                               [](AppState& s) {
                                   s.setBonjourAdvertising(false, "mDNS advertising failed: x");
                               },
                               {"isAdvertising", "advertisingMessage"},
                               [](const AppState& s) {
                                   EXPECT_FALSE(s.isAdvertising());
                                   EXPECT_EQ(s.advertisingMessage(), "mDNS advertising failed: x");
                               }},
                    SetterCase{"StartAtLogin",
                               [](AppState& s) { s.setStartAtLogin(true); },
                               {"startAtLogin"},
                               [](const AppState& s) { EXPECT_TRUE(s.startAtLogin()); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AppState, EveryPropertyHasItsOwnChangeSignal) {
    const QMetaObject& meta = AppState::staticMetaObject;
    for (const auto& [property, signal] : changeSignals) {
        const QMetaProperty metaProperty = meta.property(meta.indexOfProperty(property));
        ASSERT_TRUE(metaProperty.isValid()) << property;
        EXPECT_EQ(metaProperty.notifySignal(), QMetaMethod::fromSignal(signal)) << property;
    }
}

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

// What QML reads: strings, lists and flags, and undefined (an invalid QVariant) for an
// absent value.
TEST(AppState, PropertiesReadAsQmlSeesThem) {
    AppState state;
    EXPECT_FALSE(state.property("pairingPin").isValid());
    EXPECT_FALSE(state.property("pairingDeviceName").isValid());
    EXPECT_FALSE(state.property("advertisingMessage").isValid());
    EXPECT_EQ(state.property("trustedDevices").toList(), QVariantList());

    state.startPairing("Phone", "012345");
    state.setBonjourAdvertising(false, "mDNS advertising failed: x");
    state.setConnectedDevices({{"id-b", "B"}, {"id-a", "A"}});
    state.setTrustedDevices({TrustedDevice("id-a", "A", "a.local")});
    EXPECT_EQ(state.property("pairingPin"), QVariant(QStringLiteral("012345")));
    EXPECT_EQ(state.property("pairingDeviceName"), QVariant(QStringLiteral("Phone")));
    EXPECT_EQ(state.property("advertisingMessage"),
              QVariant(QStringLiteral("mDNS advertising failed: x")));
    EXPECT_EQ(state.property("connectedDevices").toStringList(), QStringList({"B", "A"}));
    EXPECT_EQ(state.property("trustedDevices").toList(),
              QVariantList({QVariantMap{
                  {"deviceID", "id-a"}, {"displayName", "A"}, {"hostName", "a.local"}}}));
    EXPECT_EQ(state.property("lastCommand"), QVariant(QString::fromUtf8("\xE2\x80\x94")));
    EXPECT_EQ(state.property("isAdvertising"), QVariant(false));
    EXPECT_EQ(state.property("startAtLogin"), QVariant(false));
}

} // namespace
} // namespace zandivo

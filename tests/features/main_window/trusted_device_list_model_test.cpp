/*
 * Tests that the trusted-device list model mirrors an AppState's trusted and connected devices,
 * and that a change to the state reaches its views only through the rows it affects. rowText and
 * rows flatten the model into strings, and ModelEvents logs the model's signals as short strings,
 * so each test compares plain string lists. The fixture builds the state, the model over it, a Qt
 * model tester and the event recorder, in that order. The parameterized test loads a starting
 * state, drops the events that caused, applies one change, then checks the events and the
 * resulting rows.
 */
#include "app/app_state.h"
#include "features/main_window/trusted_device_list_model.h"

#include <QAbstractItemModelTester>
#include <functional>
#include <gmock/gmock.h>
#include <string>
#include <vector>

namespace zandivo {
namespace {

using testing::ElementsAre;
using Model = TrustedDeviceListModel;

// One row as the view reads it: deviceID, displayName, hostName, connected ("*") or not.
std::string rowText(const QAbstractItemModel& model, int row) {
    // Only column 0 is read; every field comes from a role on that index.
    const QModelIndex index = model.index(row, 0);
    // An empty host name still gets its separator, so Kitchen without a host reads "id-k Kitchen
    // *" with two spaces, and Hall reads "id-h Hall " with a trailing space.
    return (model.data(index, Model::DeviceIDRole).toString() + ' ' +
            model.data(index, Model::DisplayNameRole).toString() + ' ' +
            model.data(index, Model::HostNameRole).toString() +
            (model.data(index, Model::ConnectedRole).toBool() ? " *" : ""))
        .toStdString();
}

std::vector<std::string> rows(const QAbstractItemModel& model) {
    std::vector<std::string> result;
    // Rows come out in the model's own order; an empty model gives an empty vector.
    for (int row = 0; row < model.rowCount(); ++row)
        result.push_back(rowText(model, row));
    return result;
}

// What the model tells its views, in order.
class ModelEvents {
public:
    // The lambdas capture this and the model by reference, so both must outlive any signal the
    // model sends while the recorder listens.
    explicit ModelEvents(QAbstractItemModel& model) {
        QObject::connect(&model, &QAbstractItemModel::rowsInserted,
                         [this](const QModelIndex&, int first, int last) {
                             _log("insert " + std::to_string(first) + ".." + std::to_string(last));
                         });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved,
                         [this](const QModelIndex&, int first, int last) {
                             _log("remove " + std::to_string(first) + ".." + std::to_string(last));
                         });
        QObject::connect(
            &model, &QAbstractItemModel::rowsMoved,
            [this](const QModelIndex&, int first, int, const QModelIndex&, int destination) {
                _log("move " + std::to_string(first) + " before " + std::to_string(destination));
            });
        QObject::connect(&model, &QAbstractItemModel::dataChanged,
                         [this, &model](const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                        const QList<int>& roles) {
                             std::string names;
                             const auto roleNames = model.roleNames();
                             // Role numbers become their roleNames, giving for example "data 0..0
                             // displayName hostName"; an empty role list logs just the range.
                             for (const int role : roles)
                                 names += ' ' + roleNames.value(role).toStdString();
                             _log("data " + std::to_string(topLeft.row()) + ".." +
                                  std::to_string(bottomRight.row()) + names);
                         });
        QObject::connect(&model, &QAbstractItemModel::modelReset, [this] { _log("reset"); });
        QObject::connect(&model, &QAbstractItemModel::layoutChanged, [this] { _log("layout"); });
    }

    // Returns the log and leaves it empty, so each check sees only the events since the previous
    // take.
    std::vector<std::string> take() { return std::exchange(_events, {}); }

private:
    void _log(std::string event) { _events.push_back(std::move(event)); }
    std::vector<std::string> _events;
};

class TrustedDeviceListModelTest : public testing::Test {
protected:
    // Members are built in declaration order: the model needs the state, and the tester and
    // recorder need the model.
    AppState state;
    Model model{state};
    // Checks every step of the model against the rules of Qt's item models, failing hard.
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
    ModelEvents events{model};
};

TEST_F(TrustedDeviceListModelTest, StartsWithTheStateItIsGiven) {
    AppState filled;
    // Kitchen has no host name, and it is the only connected device.
    filled.setTrustedDevices({{"id-d", "Den", "den.local"}, {"id-k", "Kitchen", ""}});
    filled.setConnectedDevices({{"id-k", "Kitchen"}});
    const Model fresh(filled);
    EXPECT_THAT(rows(fresh), ElementsAre("id-d Den den.local", "id-k Kitchen  *"));
}

// One scenario: the starting state, the change to apply, the events expected in order, and the
// rows expected afterwards.
struct Change {
    const char* name;
    std::vector<TrustedDevice> trustedBefore;
    QList<ConnectedDevice> connectedBefore;
    std::function<void(AppState&)> change;
    std::vector<std::string> events;
    std::vector<std::string> rowsAfter;
};

// Lets gtest print a parameter by its name.
void PrintTo(const Change& change, std::ostream* out) {
    *out << change.name;
}

class TrustedDeviceListModelChange : public TrustedDeviceListModelTest,
                                     public testing::WithParamInterface<Change> {};

// Views keep the rows that stay: never a reset, only the rows that changed are touched.
TEST_P(TrustedDeviceListModelChange, TouchesOnlyTheRowsThatChanged) {
    state.setTrustedDevices(GetParam().trustedBefore);
    state.setConnectedDevices(GetParam().connectedBefore);
    // Discards the events from loading the starting state, so only the change's own events are
    // compared.
    events.take();

    GetParam().change(state);
    EXPECT_EQ(events.take(), GetParam().events);
    EXPECT_EQ(rows(model), GetParam().rowsAfter);
}

const std::vector<TrustedDevice> denAndKitchen{{"id-d", "Den", "den.local"},
                                               {"id-k", "Kitchen", "k.local"}};

INSTANTIATE_TEST_SUITE_P(
    Changes, TrustedDeviceListModelChange,
    testing::Values(
        Change{"FirstDevices",
               {},
               {},
               [](AppState& s) { s.setTrustedDevices(denAndKitchen); },
               {"insert 0..0", "insert 1..1"},
               {"id-d Den den.local", "id-k Kitchen k.local"}},
        Change{"ADeviceInTheMiddle",
               denAndKitchen,
               {},
               [](AppState& s) {
                   // Hall lands between the existing rows, which keep their places and get no
                   // events.
                   s.setTrustedDevices({{"id-d", "Den", "den.local"},
                                        {"id-h", "Hall", ""},
                                        {"id-k", "Kitchen", "k.local"}});
               },
               {"insert 1..1"},
               {"id-d Den den.local", "id-h Hall ", "id-k Kitchen k.local"}},
        Change{"Revoked",
               denAndKitchen,
               {},
               [](AppState& s) {
                   // Revoking Den, the first row, removes only row 0.
                   s.setTrustedDevices({{"id-k", "Kitchen", "k.local"}});
               },
               {"remove 0..0"},
               {"id-k Kitchen k.local"}},
        Change{
            "RenamedSoItSortsFirst",
            denAndKitchen,
            {{"id-k", "Kitchen"}},
            [](AppState& s) {
                // Kitchen, renamed Attic, moves from row 1 to row 0 and is then updated at its new
                // row; it stays connected, because connection follows the ID, not the name.
                s.setTrustedDevices({{"id-k", "Attic", "k.local"}, {"id-d", "Den", "den.local"}});
            },
            {"move 1 before 0", "data 0..0 displayName hostName"},
            {"id-k Attic k.local *", "id-d Den den.local"}},
        Change{"NewHostName",
               denAndKitchen,
               {},
               [](AppState& s) {
                   // Only the host name differs, yet the expected update names both displayName
                   // and hostName.
                   s.setTrustedDevices(
                       {{"id-d", "Den", "den2.local"}, {"id-k", "Kitchen", "k.local"}});
               },
               {"data 0..0 displayName hostName"},
               {"id-d Den den2.local", "id-k Kitchen k.local"}},
        Change{"TheSameListAgain",
               denAndKitchen,
               {{"id-d", "Den"}},
               [](AppState& s) { s.setTrustedDevices(denAndKitchen); },
               {},
               {"id-d Den den.local *", "id-k Kitchen k.local"}},
        Change{"APhoneConnects",
               denAndKitchen,
               {{"id-d", "Den"}},
               [](AppState& s) {
                   // Den was already connected, so only Kitchen's row, row 1, changes, and only in
                   // the connected role.
                   s.setConnectedDevices({{"id-d", "Den"}, {"id-k", "Kitchen"}});
               },
               {"data 1..1 connected"},
               {"id-d Den den.local *", "id-k Kitchen k.local *"}},
        Change{"EveryoneDisconnects",
               denAndKitchen,
               {{"id-d", "Den"}, {"id-k", "Kitchen"}},
               [](AppState& s) { s.setConnectedDevices({}); },
               {"data 0..0 connected", "data 1..1 connected"},
               {"id-d Den den.local", "id-k Kitchen k.local"}},
        // Connected is a matter of the device ID: namesakes are told apart.
        Change{"TwoOfThreeNamesakesConnect",
               {{"id-1", "iPhone", "one.local"},
                {"id-2", "iPhone", "two.local"},
                {"id-3", "iPhone", "three.local"}},
               {},
               [](AppState& s) {
                   // The names are all equal, so rows 0 and 2 change and row 1 stays, matched by
                   // ID alone.
                   s.setConnectedDevices({{"id-1", "iPhone"}, {"id-3", "iPhone"}});
               },
               {"data 0..0 connected", "data 2..2 connected"},
               {"id-1 iPhone one.local *", "id-2 iPhone two.local", "id-3 iPhone three.local *"}},
        Change{"RevokedAndNewInOneRefresh",
               denAndKitchen,
               {},
               [](AppState& s) {
                   // id-a takes id-d's place with a new ID, so the row is removed and inserted
                   // rather than updated.
                   s.setTrustedDevices({{"id-a", "Attic", ""}, {"id-k", "Kitchen", "k.local"}});
               },
               {"remove 0..0", "insert 0..0"},
               {"id-a Attic ", "id-k Kitchen k.local"}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace zandivo

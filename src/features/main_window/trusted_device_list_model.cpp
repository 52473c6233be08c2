/*
 * Keeps a list model of trusted devices in step with the state. _followTrustedDevices settles
 * membership, order and names on each trustedDevicesChanged, and _followConnections flips each
 * row's connected flag on connectedDevicesChanged. The removal-pending flag exists only in the
 * rows and is set from outside through setRemovalPending. It survives updates because existing
 * rows are moved and edited in place rather than replaced.
 */
#include "features/main_window/trusted_device_list_model.h"

#include "app/app_state.h"

#include <QSet>

namespace zandivo {

TrustedDeviceListModel::TrustedDeviceListModel(const AppState& state, QObject* parent)
    : QAbstractListModel(parent)
    , _state(state) {
    connect(&state, &AppState::trustedDevicesChanged, this,
            &TrustedDeviceListModel::_followTrustedDevices);
    connect(&state, &AppState::connectedDevicesChanged, this,
            &TrustedDeviceListModel::_followConnections);
    // New rows take their connected flag from the current connections, so the first fill needs no
    // separate _followConnections call.
    _followTrustedDevices();
}

int TrustedDeviceListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(_rows.size());
}

QVariant TrustedDeviceListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row& row = _rows.at(index.row());
    switch (role) {
    case DeviceIDRole:
        return row.deviceID;
    case DisplayNameRole:
        return row.displayName;
    case HostNameRole:
        return row.hostName;
    case ConnectedRole:
        return row.connected;
    case RemovalPendingRole:
        return row.removalPending;
    default:
        return {};
    }
}

QHash<int, QByteArray> TrustedDeviceListModel::roleNames() const {
    return {{DeviceIDRole, "deviceID"},
            {DisplayNameRole, "displayName"},
            {HostNameRole, "hostName"},
            {ConnectedRole, "connected"},
            {RemovalPendingRole, "removalPending"}};
}

void TrustedDeviceListModel::setRemovalPending(const QString& deviceID, bool pending) {
    // The search starts from row 0, so any row can be marked. An unknown ID, such as a device
    // already gone, or an unchanged flag does nothing.
    const qsizetype i = _rowOf(deviceID, 0);
    if (i < 0 || _rows[i].removalPending == pending)
        return;
    _rows[i].removalPending = pending;
    emit dataChanged(index(static_cast<int>(i)), index(static_cast<int>(i)), {RemovalPendingRole});
}

// Brings the rows into the state's order one position at a time: what is gone is removed,
// then each position gets its device, moved up from further down or inserted.
void TrustedDeviceListModel::_followTrustedDevices() {
    const auto& devices = _state.trustedDevices();
    QSet<QString> trusted;
    for (const auto& device : devices)
        trusted.insert(QString::fromStdString(device.deviceID()));
    // Removal comes first and runs backwards, so the ordering pass below only meets devices the
    // state still has.
    for (auto i = _rows.size() - 1; i >= 0; --i) {
        if (trusted.contains(_rows.at(i).deviceID))
            continue;
        beginRemoveRows({}, static_cast<int>(i), static_cast<int>(i));
        _rows.removeAt(i);
        endRemoveRows();
    }

    const auto connected = _connectedIDs();
    for (qsizetype i = 0; i < static_cast<qsizetype>(devices.size()); ++i) {
        const auto& device = devices[static_cast<std::size_t>(i)];
        const QString deviceID = QString::fromStdString(device.deviceID());
        const Row wanted{deviceID, QString::fromStdString(device.displayName()),
                         QString::fromStdString(device.hostName()), connected.contains(deviceID)};
        const int row = static_cast<int>(i);
        // Rows before i are already in place, so the search starts at i. Example: with rows [A, B,
        // C] and devices [C, A, B], i=0 finds C at 2 and moves it to 0, giving [C, A, B], and i=1
        // and i=2 then match where they stand.
        const qsizetype found = _rowOf(deviceID, i);
        if (found < 0) {
            beginInsertRows({}, row, row);
            _rows.insert(i, wanted);
            endInsertRows();
            continue;
        }
        if (found != i) {
            beginMoveRows({}, static_cast<int>(found), static_cast<int>(found), {}, row);
            _rows.move(found, i);
            endMoveRows();
        }
        // An existing row keeps its connected and removal-pending flags; only the name and host
        // name are refreshed here.
        Row& current = _rows[i];
        if (current.displayName != wanted.displayName || current.hostName != wanted.hostName) {
            current.displayName = wanted.displayName;
            current.hostName = wanted.hostName;
            emit dataChanged(index(row), index(row), {DisplayNameRole, HostNameRole});
        }
    }
}

void TrustedDeviceListModel::_followConnections() {
    const auto connected = _connectedIDs();
    // Each changed row is signalled on its own, naming only the connected role.
    for (qsizetype i = 0; i < _rows.size(); ++i) {
        Row& row = _rows[i];
        const bool isConnected = connected.contains(row.deviceID);
        if (row.connected == isConnected)
            continue;
        row.connected = isConnected;
        emit dataChanged(index(static_cast<int>(i)), index(static_cast<int>(i)), {ConnectedRole});
    }
}

// A set, so that following a change costs one lookup per row even with many phones.
QSet<QString> TrustedDeviceListModel::_connectedIDs() const {
    const QStringList& connected = _state.connectedDeviceIDs();
    return {connected.begin(), connected.end()};
}

// A linear search from the given row, returning -1 when the ID is not there.
qsizetype TrustedDeviceListModel::_rowOf(const QString& deviceID, qsizetype from) const {
    for (qsizetype i = from; i < _rows.size(); ++i)
        if (_rows.at(i).deviceID == deviceID)
            return i;
    return -1;
}

} // namespace zandivo

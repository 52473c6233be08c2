/*
 * Mirrors the state's pairing requests into a flat list model for QML, resyncing through
 * _followState once at construction and again on every pairingRequestsChanged. The rows are copies
 * of the requests, so data() never reads the state directly.
 */
#include "features/main_window/pairing_request_list_model.h"

#include "app/app_state.h"

#include <algorithm>

namespace zandivo {

PairingRequestListModel::PairingRequestListModel(const AppState& state, QObject* parent)
    : QAbstractListModel(parent)
    , _state(state) {
    connect(&state, &AppState::pairingRequestsChanged, this,
            &PairingRequestListModel::_followState);
    _followState();
}

int PairingRequestListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: only the invisible root has children.
    return parent.isValid() ? 0 : static_cast<int>(_rows.size());
}

QVariant PairingRequestListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const PairingRequest& row = _rows.at(index.row());
    switch (role) {
    case RequestIDRole:
        return row.id;
    case DeviceNameRole:
        return row.deviceName;
    case AddressRole:
        return row.address;
    case PinRole:
        return row.pin;
    case PinEnteredRole:
        return row.pinEntered;
    case AllowedRole:
        return row.allowed;
    default:
        return {};
    }
}

QHash<int, QByteArray> PairingRequestListModel::roleNames() const {
    return {{RequestIDRole, "requestID"},   {DeviceNameRole, "deviceName"},
            {AddressRole, "address"},       {PinRole, "pin"},
            {PinEnteredRole, "pinEntered"}, {AllowedRole, "allowed"}};
}

// Both lists are ordered by request ID, which only grows: what is gone is removed, what
// stayed is updated in place, and the new ones are inserted where they belong.
void PairingRequestListModel::_followState() {
    const QList<PairingRequest>& requests = _state.pairingRequests();
    // Going backwards means removing row i leaves the indices still to visit unchanged.
    for (auto i = _rows.size() - 1; i >= 0; --i) {
        const quint64 id = _rows.at(i).id;
        const bool stays = std::any_of(requests.begin(), requests.end(),
                                       [id](const PairingRequest& r) { return r.id == id; });
        if (stays)
            continue;
        beginRemoveRows({}, static_cast<int>(i), static_cast<int>(i));
        _rows.removeAt(i);
        endRemoveRows();
    }
    for (qsizetype i = 0; i < requests.size(); ++i) {
        const int row = static_cast<int>(i);
        // After the removals every remaining row is also in requests, and both are ordered by ID,
        // so the row at i either matches request i or that request is new and goes before it.
        // Example: with rows [3, 5] and requests [3, 4, 5], i=0 matches 3, i=1 finds 5 and inserts
        // 4 before it, and i=2 matches 5.
        if (i < _rows.size() && _rows.at(i).id == requests.at(i).id) {
            if (_rows.at(i) != requests.at(i)) {
                _rows[i] = requests.at(i);
                // Only a request whose fields differ emits a signal, so unchanged rows report
                // nothing.
                emit dataChanged(index(row), index(row));
            }
            continue;
        }
        beginInsertRows({}, row, row);
        _rows.insert(i, requests.at(i));
        endInsertRows();
    }
}

} // namespace zandivo

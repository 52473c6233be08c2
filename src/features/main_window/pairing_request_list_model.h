#pragma once

#include "core/networking/session_manager.h"

#include <QAbstractListModel>
#include <QList>
#include <QtQmlIntegration>

namespace zandivo {

class AppState;

// The state's pairing requests as list rows, oldest first, one per request. Follows the state
// with row inserts, removals and data changes, so a card that stays keeps its place and its
// focus while others come and go.
class PairingRequestListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The main window's backend provides it")

public:
    enum Role {
        RequestIDRole = Qt::UserRole + 1,
        DeviceNameRole,
        AddressRole,
        PinRole,
        PinEnteredRole,
        AllowedRole
    };

    explicit PairingRequestListModel(const AppState& state, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    void _followState();

    const AppState& _state;
    QList<PairingRequest> _rows;
};

} // namespace zandivo

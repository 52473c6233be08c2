#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QSet>
#include <QString>
#include <QtQmlIntegration>

namespace zandivo {

class AppState;

// The state's trusted devices as list rows, one per device ID, in the state's order, each
// knowing whether that device has a live approved connection. Follows the state with row
// inserts, removals, moves and data changes, so the view keeps the rows it already made. A row
// the user has asked to remove is marked while it can still be taken back.
class TrustedDeviceListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The main window's backend provides it")

public:
    enum Role {
        DeviceIDRole = Qt::UserRole + 1,
        DisplayNameRole,
        HostNameRole,
        ConnectedRole,
        RemovalPendingRole
    };

    explicit TrustedDeviceListModel(const AppState& state, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setRemovalPending(const QString& deviceID, bool pending);

private:
    struct Row {
        QString deviceID;
        QString displayName;
        QString hostName;
        bool connected = false;
        bool removalPending = false;
    };

    void _followTrustedDevices();
    void _followConnections();
    QSet<QString> _connectedIDs() const;
    qsizetype _rowOf(const QString& deviceID, qsizetype from) const;

    const AppState& _state;
    QList<Row> _rows;
};

} // namespace zandivo

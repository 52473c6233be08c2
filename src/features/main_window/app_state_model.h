#pragma once

#include "app/app_state.h"

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QVariant>

namespace zandivo {

// AppState as QML reads it. Every notification marks the view stale; the stale view is told
// once, from the event loop, so the notifications of one change (a connection change brings
// two) cost one redraw.
class AppStateModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList connectedDevices READ connectedDevices NOTIFY changed)
    Q_PROPERTY(QString lastCommand READ lastCommand NOTIFY changed)
    Q_PROPERTY(bool pairingPending READ pairingPending NOTIFY changed)
    // Undefined in QML when absent.
    Q_PROPERTY(QVariant pairingDeviceName READ pairingDeviceName NOTIFY changed)
    Q_PROPERTY(QString pairingPin READ pairingPin NOTIFY changed)
    // Maps with deviceID, displayName, hostName and whether a phone of that name is connected,
    // in the state's order.
    Q_PROPERTY(QVariantList trustedDevices READ trustedDevices NOTIFY changed)
    Q_PROPERTY(bool isAdvertising READ isAdvertising NOTIFY changed)
    // Undefined in QML when absent.
    Q_PROPERTY(QVariant advertisingMessage READ advertisingMessage NOTIFY changed)
    Q_PROPERTY(bool startAtLogin READ startAtLogin NOTIFY changed)

public:
    explicit AppStateModel(AppState& state, QObject* parent = nullptr);
    ~AppStateModel() override;

    QStringList connectedDevices() const;
    QString lastCommand() const;
    bool pairingPending() const;
    QVariant pairingDeviceName() const;
    QString pairingPin() const;
    QVariantList trustedDevices() const;
    bool isAdvertising() const;
    QVariant advertisingMessage() const;
    bool startAtLogin() const;

signals:
    void changed();

private:
    AppState& _state;
    AppState::ListenerId _listener;
    QTimer _staleView;
};

} // namespace zandivo

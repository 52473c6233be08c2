#pragma once

#include "app/app_state.h"
#include "features/main_window/pairing_request_list_model.h"
#include "features/main_window/trusted_device_list_model.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QTimer>
#include <QtQmlIntegration>
#include <map>
#include <memory>
#include <string>

namespace zandivo {

class AppContainer;

// What the window's content reads and does: the state, the pairing requests and the trusted
// devices as list rows, answering a pairing request, revoking a trusted device and switching
// start at login.
class MainWindowView : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The program hands the window its backend")
    Q_PROPERTY(zandivo::AppState* state READ state CONSTANT)
    Q_PROPERTY(zandivo::PairingRequestListModel* pairingRequests READ pairingRequests CONSTANT)
    Q_PROPERTY(zandivo::TrustedDeviceListModel* trustedDevices READ trustedDevices CONSTANT)

public:
    explicit MainWindowView(AppContainer& container, QObject* parent = nullptr);

    AppState* state() const;
    PairingRequestListModel* pairingRequests() { return &_pairingRequests; }
    TrustedDeviceListModel* trustedDevices() { return &_trustedDevices; }

    // Only the user at the window answers a pairing request.
    Q_INVOKABLE void allowPairing(quint64 requestID);
    Q_INVOKABLE void denyPairing(quint64 requestID);
    Q_INVOKABLE void dismissPairingWarning();
    Q_INVOKABLE void dismissStoreNotice();

    // Marks the device's row as removed and revokes it once the time to undo is over; the list
    // follows when the state changes. A slip of the mouse must not cost a pairing.
    Q_INVOKABLE void removeDevice(const QString& deviceID);
    Q_INVOKABLE void undoRemoval(const QString& deviceID);
    // The state, and so the switch, changes only once the system has taken the setting.
    Q_INVOKABLE void setStartAtLogin(bool enabled);
    // Tries the firewall rule and the advertisement again now.
    Q_INVOKABLE void retryReachability();

private:
    QCoro::Task<> _revoke(QString deviceID);
    QCoro::Task<> _switchStartAtLogin(bool enabled);

    AppContainer& _container;
    PairingRequestListModel _pairingRequests;
    TrustedDeviceListModel _trustedDevices;
    std::map<QString, std::unique_ptr<QTimer>> _pendingRemovals;
};

} // namespace zandivo

#pragma once

#include "core/networking/session_manager.h"
#include "models/trusted_device.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>
#include <vector>

namespace zandivo {

// Everything the window and the tray show. Every setter assigns, then emits the change
// signal of each field it assigned, whether or not a value changed. QML reads an absent
// value as undefined.
class AppState : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList connectedDevices READ connectedDevices NOTIFY connectedDevicesChanged)
    Q_PROPERTY(QString lastCommand READ lastCommand NOTIFY lastCommandChanged)
    // Why pairing requests from somewhere are refused for a while.
    Q_PROPERTY(QVariant pairingWarning READ _qmlPairingWarning NOTIFY pairingWarningChanged)
    // That the data could not be read and was set aside, until the user has read it.
    Q_PROPERTY(QVariant storeNotice READ _qmlStoreNotice NOTIFY storeNoticeChanged)
    // Maps with deviceID, displayName and hostName.
    Q_PROPERTY(QVariantList trustedDevices READ _qmlTrustedDevices NOTIFY trustedDevicesChanged)
    Q_PROPERTY(bool isAdvertising READ isAdvertising NOTIFY isAdvertisingChanged)
    Q_PROPERTY(
        QVariant advertisingMessage READ _qmlAdvertisingMessage NOTIFY advertisingMessageChanged)
    // Not advertising now, but trying again by itself.
    Q_PROPERTY(bool advertisingRetrying READ advertisingRetrying NOTIFY advertisingRetryingChanged)
    // The address and port phones use, "192.168.1.20:40123"; empty without a LAN address.
    Q_PROPERTY(QString reachableAt READ reachableAt NOTIFY reachableAtChanged)
    // Why phones may be blocked by the firewall.
    Q_PROPERTY(QVariant firewallMessage READ _qmlFirewallMessage NOTIFY firewallMessageChanged)
    Q_PROPERTY(bool startAtLogin READ startAtLogin NOTIFY startAtLoginChanged)

public:
    explicit AppState(QObject* parent = nullptr);

    // Display names of the approved, live connections, in the session manager's order.
    const QStringList& connectedDevices() const { return _connectedDevices; }
    // The device IDs of those connections, in the same order.
    const QStringList& connectedDeviceIDs() const { return _connectedDeviceIDs; }
    const QString& lastCommand() const { return _lastCommand; }
    // The phones waiting to be paired, oldest first.
    const QList<PairingRequest>& pairingRequests() const { return _pairingRequests; }
    const std::optional<QString>& pairingWarning() const { return _pairingWarning; }
    const std::optional<QString>& storeNotice() const { return _storeNotice; }
    // Sorted by display name.
    const std::vector<TrustedDevice>& trustedDevices() const { return _trustedDevices; }
    bool isAdvertising() const { return _isAdvertising; }
    // Why the advertisement failed.
    const std::optional<QString>& advertisingMessage() const { return _advertisingMessage; }
    bool advertisingRetrying() const { return _advertisingRetrying; }
    const QString& reachableAt() const { return _reachableAt; }
    const std::optional<QString>& firewallMessage() const { return _firewallMessage; }
    bool startAtLogin() const { return _startAtLogin; }

    void setConnectedDevices(const QList<ConnectedDevice>& devices);
    void setLastCommand(QString label);
    void setPairingRequests(QList<PairingRequest> requests);
    void setPairingWarning(std::optional<QString> warning);
    void setStoreNotice(std::optional<QString> notice);
    void setTrustedDevices(std::vector<TrustedDevice> devices);
    // Without a message, any earlier message is cleared.
    void setBonjourAdvertising(bool advertising, std::optional<QString> message = std::nullopt,
                               bool retrying = false);
    void setReachableAt(QString addressAndPort);
    void setFirewallMessage(std::optional<QString> message);
    void setStartAtLogin(bool enabled);

signals:
    void connectedDevicesChanged();
    void lastCommandChanged();
    void pairingRequestsChanged();
    void pairingWarningChanged();
    void storeNoticeChanged();
    void trustedDevicesChanged();
    void isAdvertisingChanged();
    void advertisingMessageChanged();
    void advertisingRetryingChanged();
    void reachableAtChanged();
    void firewallMessageChanged();
    void startAtLoginChanged();

private:
    QVariant _qmlPairingWarning() const;
    QVariant _qmlStoreNotice() const;
    QVariantList _qmlTrustedDevices() const;
    QVariant _qmlAdvertisingMessage() const;
    QVariant _qmlFirewallMessage() const;

    QStringList _connectedDevices;
    QStringList _connectedDeviceIDs;
    QString _lastCommand = QStringLiteral("\u2014");
    QList<PairingRequest> _pairingRequests;
    std::optional<QString> _pairingWarning;
    std::optional<QString> _storeNotice;
    std::vector<TrustedDevice> _trustedDevices;
    bool _isAdvertising = false;
    std::optional<QString> _advertisingMessage;
    bool _advertisingRetrying = false;
    QString _reachableAt;
    std::optional<QString> _firewallMessage;
    bool _startAtLogin = false;
};

} // namespace zandivo

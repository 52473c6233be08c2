#pragma once

#include "app/app_state.h"
#include "base/assigned_once.h"
#include "core/commands/command_executor.h"
#include "core/networking/admission_control.h"
#include "core/networking/bonjour_advertiser.h"
#include "core/networking/session_manager.h"
#include "core/networking/tls_server.h"
#include "core/security/certificate_manager.h"
#include "core/security/protected_store.h"
#include "core/security/trusted_device_store.h"
#include "core/startup/startup_manager.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <string>

namespace zandivo {

// The composition root: owns every long-lived component for the whole run, starts them in
// a fixed order, and owns the program's end.
class AppContainer : public QObject {
    Q_OBJECT

public:
    AppContainer();

    AppState& state() { return _state; }
    // The file that holds the identity and the trusted devices; fails when the per-user data
    // folder cannot be determined.
    std::filesystem::path dataFile() const { return _protectedStore.filePath(); }
    // The port the listener is bound to; 0 until it listens.
    quint16 listeningPort() const { return _listeningPort; }

    QCoro::Task<> start();
    // Stops advertising, drops every approved connection, closes the listener, then ends the
    // event loop. A failure is reported and the program goes on. A request during start-up
    // waits for the start to finish; one while a shutdown runs does nothing. Never fails.
    QCoro::Task<> shutdown();
    // Forgets a trusted device and drops its live connection, then refreshes the trusted list.
    QCoro::Task<> revokeDevice(std::string deviceID);
    // The state follows only once the system has taken the setting.
    QCoro::Task<> setStartAtLogin(bool enabled);
    // The user's answer to a pairing request on the screen.
    void allowPairing(quint64 requestID);
    void denyPairing(quint64 requestID);
    void dismissPairingWarning();
    void dismissStoreNotice();
    // The user asks to try the firewall rule and the advertisement again now.
    void retryReachability();

signals:
    // A new phone asks to be paired: the window should come to the front, without taking the
    // keyboard focus from whatever the user is doing.
    void pairingRequested(const QString& deviceName);

private:
    QCoro::Task<> _dispose();
    void _refreshTrustedDevices();
    QCoro::Task<quint16> _storedPort();
    QCoro::Task<> _keepPort();
    // Shows the firewall's refusal, if any, on the screen.
    QCoro::Task<> _openFirewall();
    void _showAdvertisingStatus();

    // Both the identity and the trusted devices live in this one store.
    ProtectedStore _protectedStore;
    AppState _state;
    CertificateManager _certificateManager{_protectedStore};
    TrustedDeviceStore _trustedDeviceStore{_protectedStore};
    CommandExecutor _commandExecutor;
    StartupManager _startupManager;
    BonjourAdvertiser _advertiser;
    AdmissionControl _admission;
    AssignedOnce<SessionManager> _sessionManager{"sessionManager"};
    AssignedOnce<TlsServer> _tlsServer{"tlsServer"};

    quint16 _listeningPort = 0;
    bool _started = false;
    bool _shutdownRequested = false;
    bool _shuttingDown = false;
};

} // namespace zandivo

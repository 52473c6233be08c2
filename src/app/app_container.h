#pragma once

#include "app/app_state.h"
#include "base/assigned_once.h"
#include "core/commands/command_executor.h"
#include "core/networking/bonjour_advertiser.h"
#include "core/networking/session_manager.h"
#include "core/networking/tls_server.h"
#include "core/security/certificate_manager.h"
#include "core/security/protected_store.h"
#include "core/security/trusted_device_store.h"
#include "core/startup/startup_manager.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <string>

namespace zandivo {

// The composition root: owns every long-lived component for the whole run, starts them in
// a fixed order and stops the network side on quit.
class AppContainer {
public:
    AppContainer();

    QCoro::Task<> start();
    QCoro::Task<> dispose();
    // Forgets a trusted device and drops its live connection, then refreshes the trusted list.
    QCoro::Task<> revokeDevice(std::string deviceID);

    // Set by the entry once the main window exists; shows and focuses it.
    std::function<void()> presentWindow;

private:
    void _refreshTrustedDevices();

    // Both the identity and the trusted devices live in this one store.
    ProtectedStore _protectedStore;

public:
    AppState state;
    CertificateManager certificateManager{_protectedStore};
    TrustedDeviceStore trustedDeviceStore{_protectedStore};
    CommandExecutor commandExecutor;
    StartupManager startupManager;
    BonjourAdvertiser advertiser;
    AssignedOnce<SessionManager> sessionManager{"sessionManager"};
    AssignedOnce<TlsServer> tlsServer{"tlsServer"};
};

} // namespace zandivo

#pragma once

#include "app_state.h"
#include "assigned_once.h"
#include "core/commands/command_executor.h"
#include "core/networking/bonjour_advertiser.h"
#include "core/networking/tls_server.h"
#include "core/security/certificate_manager.h"
#include "core/security/protected_store.h"
#include "core/security/trusted_device_store.h"
#include "core/startup_manager.h"

#include <QCoro/QCoroTask>

namespace zandivo {

// The composition root: owns every long-lived component for the whole run, starts them in
// a fixed order and stops the network side on quit.
class AppContainer {
public:
    AppContainer();

    QCoro::Task<> start();
    QCoro::Task<> dispose();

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
    AssignedOnce<TlsServer> tlsServer{"tlsServer"};
};

} // namespace zandivo

#pragma once

#include "assigned_once.h"
#include "core/networking/tls_server.h"
#include "core/security/certificate_manager.h"
#include "core/security/protected_store.h"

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
    ProtectedStore _protectedStore;

public:
    CertificateManager certificateManager{_protectedStore};
    AssignedOnce<TlsServer> tlsServer{"tlsServer"};
};

} // namespace zandivo

#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QSslSocket>
#include <chrono>
#include <functional>
#include <memory>

namespace zandivo {

class AdmissionControl;
class CertificateManager;

// Sockets are deleted from the event loop, never from inside one of their own signals.
struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};
// One accepted TLS connection after a completed server handshake; whoever holds it owns it.
using Connection = std::unique_ptr<QSslSocket, DeleteLater>;

// The program's only listener: TLS on every IPv4 interface, at the preferred port when it is
// free, else at one the system picks, presenting the stored identity. Every accepted connection is
// counted by the admission control from the start. Connections reach the handler only after their
// handshake; every failed handshake is one "TLS listener error: " line.
class TlsServer {
public:
    using ConnectionHandler = std::function<void(Connection)>;

    // A client that has not finished its handshake within the time limit is dropped.
    TlsServer(const CertificateManager& certificateManager, AdmissionControl& admission,
              std::chrono::milliseconds handshakeTimeLimit = std::chrono::seconds(10));
    ~TlsServer();

    // Listens and returns the bound port.
    QCoro::Task<quint16> start(ConnectionHandler handler, quint16 preferredPort = 0);
    QCoro::Task<> stop();

private:
    class Listener;

    const CertificateManager& _certificateManager;
    AdmissionControl& _admission;
    std::chrono::milliseconds _handshakeTimeLimit;
    std::unique_ptr<Listener> _server;
};

} // namespace zandivo

#pragma once

#include <QCoro/QCoroTask>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace zandivo {

namespace platform {
class DnsSdBroadcast;
}

// Makes the TLS listener discoverable: one DNS-SD instance named after the host, of type
// "_zandivo._tcp", at the listener's port, with the LAN IPv4 address and the port as TXT.
class BonjourAdvertiser {
public:
    // The interfaces' IPv4 addresses, interface by interface in the system's order.
    using AddressListing = std::function<QList<QHostAddress>()>;

    // The system's listing, already without loopback and link-local addresses.
    static QList<QHostAddress> systemIPv4Addresses();

    explicit BonjourAdvertiser(AddressListing listAddresses = systemIPv4Addresses);
    ~BonjourAdvertiser();
    BonjourAdvertiser(const BonjourAdvertiser&) = delete;
    BonjourAdvertiser& operator=(const BonjourAdvertiser&) = delete;

    // Completes once the broadcaster has published the service; its failures are raised unchanged.
    QCoro::Task<> start(quint16 port);
    // Withdraws the service, if one was published.
    QCoro::Task<> stop();

private:
    std::optional<QString> _primaryLanIPv4() const;

    AddressListing _listAddresses;
    std::unique_ptr<platform::DnsSdBroadcast> _broadcast;
};

} // namespace zandivo

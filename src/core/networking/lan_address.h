#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>
#include <optional>

namespace zandivo {

// One IPv4 address of a network interface, with what the address choice weighs.
struct InterfaceAddress {
    QHostAddress address;
    QString interfaceName;     // the system's name: "wlan0", "tun0"; "Wi-Fi" on Windows
    bool virtualType = false;  // the system itself calls the interface virtual or a tunnel
    bool defaultRoute = false; // the interface carries the default route
};

// The interfaces' IPv4 addresses, interface by interface in the system's order, already
// without loopback and link-local addresses.
QList<InterfaceAddress> systemInterfaceAddresses();

// A VPN, a virtual machine's bridge or a container's link: phones on the LAN cannot reach it.
bool isPlainlyVirtual(const InterfaceAddress& entry);

// The address phones on the LAN reach us at, or absent: loopback and link-local never; a
// virtual interface only while no physical one has an address; the interface of the default
// route first, else the first private address in listing order, else the first one.
std::optional<QString> chooseLanAddress(const QList<InterfaceAddress>& addresses);

} // namespace zandivo

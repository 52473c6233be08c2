/*
 * Lists the system's IPv4 interface addresses and picks the one to advertise to phones.
 * chooseLanAddress filters and ranks whatever list it is given, so it behaves the same on the
 * system listing and on any other AddressListing.
 */
#include "core/networking/lan_address.h"

#include "platform/network_changes.h"

#include <QNetworkInterface>
#include <QRegularExpression>
#include <algorithm>
#include <array>

namespace zandivo {
namespace {

bool isPrivate(const QString& address) {
    static const QRegularExpression range172(QStringLiteral(R"(^172\.(1[6-9]|2\d|3[01])\.)"));
    return address.startsWith(QLatin1String("192.168.")) ||
           address.startsWith(QLatin1String("10.")) || range172.match(address).hasMatch();
}

} // namespace

QList<InterfaceAddress> systemInterfaceAddresses() {
    // Absent when no default route is known; then no address is marked as carrying it.
    const std::optional<int> routed = platform::defaultRouteInterface();
    QList<InterfaceAddress> addresses;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            const QHostAddress address = entry.ip();
            if (address.protocol() != QAbstractSocket::IPv4Protocol || address.isLoopback() ||
                address.isLinkLocal())
                continue;
            addresses.append({address, interface.humanReadableName(),
                              interface.type() == QNetworkInterface::Virtual,
                              routed == interface.index()});
        }
    }
    return addresses;
}

bool isPlainlyVirtual(const InterfaceAddress& entry) {
    // Linux names, then the adapter names Windows shows for the same kinds.
    static const std::array<QLatin1String, 14> prefixes{
        QLatin1String("tun"),    QLatin1String("tap"),       QLatin1String("wg"),
        QLatin1String("docker"), QLatin1String("br-"),       QLatin1String("veth"),
        QLatin1String("virbr"),  QLatin1String("vboxnet"),   QLatin1String("vmnet"),
        QLatin1String("zt"),     QLatin1String("tailscale"), QLatin1String("virtualbox"),
        QLatin1String("vmware"), QLatin1String("zerotier")};
    const QString name = entry.interfaceName.toLower();
    // The name is lower-cased first, so the Windows adapter "Tailscale" matches the prefix
    // "tailscale".
    return entry.virtualType || std::any_of(prefixes.begin(), prefixes.end(),
                                            [&](auto prefix) { return name.startsWith(prefix); });
}

std::optional<QString> chooseLanAddress(const QList<InterfaceAddress>& addresses) {
    QList<InterfaceAddress> candidates;
    for (const InterfaceAddress& entry : addresses) {
        // Filtered again, because the list need not come from systemInterfaceAddresses.
        if (entry.address.isLoopback() ||
            entry.address.toString().startsWith(QLatin1String("169.254.")))
            continue;
        candidates.append(entry);
    }
    const bool anyPhysical =
        std::any_of(candidates.begin(), candidates.end(),
                    [](const auto& entry) { return !isPlainlyVirtual(entry); });
    if (anyPhysical)
        candidates.removeIf([](const auto& entry) { return isPlainlyVirtual(entry); });
    if (candidates.isEmpty())
        return std::nullopt;
    for (const InterfaceAddress& entry : candidates) {
        if (entry.defaultRoute)
            return entry.address.toString();
    }
    for (const InterfaceAddress& entry : candidates) {
        if (isPrivate(entry.address.toString()))
            return entry.address.toString();
    }
    // Neither routed nor private, such as a public address: the first one left in listing order.
    return candidates.first().address.toString();
}

} // namespace zandivo

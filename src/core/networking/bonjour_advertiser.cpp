#include "core/networking/bonjour_advertiser.h"

#include "base/event_loop_wakeup.h"
#include "base/logging.h"
#include "platform/dns_sd.h"

#include <QHostInfo>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <string>
#include <utility>

namespace zandivo {
namespace {

const char* const serviceType = "_zandivo._tcp";

using Attributes = std::vector<std::pair<std::string, std::string>>;

bool isPrivate(const QString& address) {
    static const QRegularExpression range172(QStringLiteral(R"(^172\.(1[6-9]|2\d|3[01])\.)"));
    return address.startsWith(QLatin1String("192.168.")) ||
           address.startsWith(QLatin1String("10.")) || range172.match(address).hasMatch();
}

std::string printed(const Attributes& attributes) {
    std::string text = "{";
    for (const auto& [key, value] : attributes) {
        if (text.size() > 1)
            text += ", ";
        text += key + ": " + value;
    }
    return text + "}";
}

} // namespace

QList<QHostAddress> BonjourAdvertiser::systemIPv4Addresses() {
    QList<QHostAddress> addresses;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            const QHostAddress address = entry.ip();
            if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback() &&
                !address.isLinkLocal())
                addresses.append(address);
        }
    }
    return addresses;
}

BonjourAdvertiser::BonjourAdvertiser(AddressListing listAddresses)
    : _listAddresses(std::move(listAddresses)) {}

BonjourAdvertiser::~BonjourAdvertiser() = default;

std::optional<QString> BonjourAdvertiser::_primaryLanIPv4() const {
    QStringList candidates;
    for (const QHostAddress& address : _listAddresses()) {
        const QString text = address.toString();
        if (address.isLoopback() || text.startsWith(QLatin1String("169.254.")))
            continue;
        candidates.append(text);
    }
    if (candidates.isEmpty())
        return std::nullopt;
    for (const QString& candidate : candidates) {
        if (isPrivate(candidate))
            return candidate;
    }
    return candidates.first();
}

QCoro::Task<> BonjourAdvertiser::start(quint16 port) {
    const std::optional<QString> address = _primaryLanIPv4();
    const std::string portText = std::to_string(port);
    Attributes attributes;
    if (address)
        attributes.emplace_back("ip", address->toStdString());
    attributes.emplace_back("port", portText);
    qCWarning(lcNetworking, "BonjourAdvertiser: advertising on %s:%s with attributes %s",
              address ? qUtf8Printable(*address) : "<no LAN IPv4>", portText.c_str(),
              printed(attributes).c_str());

    const platform::DnsSdService service{QHostInfo::localHostName().toStdString(), serviceType,
                                         port, std::move(attributes)};
    auto broadcast = std::make_unique<platform::DnsSdBroadcast>();
    // The broadcaster answers on any thread, possibly before start() has returned.
    EventLoopWakeup started;
    broadcast->start(service, started.trigger());
    co_await started;
    _broadcast = std::move(broadcast);
}

QCoro::Task<> BonjourAdvertiser::stop() {
    if (!_broadcast)
        co_return;
    EventLoopWakeup stopped;
    _broadcast->stop(stopped.trigger());
    co_await stopped;
    _broadcast.reset();
}

} // namespace zandivo

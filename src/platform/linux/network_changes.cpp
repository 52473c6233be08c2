#include "platform/network_changes.h"

#include "base/error.h"

#include <QSocketNotifier>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace zandivo::platform {
namespace {

// Read per wake-up at most; the notifier wakes us again for the rest, so a storm of
// messages cannot hold the event loop.
constexpr int maxMessagesPerWakeup = 64;

} // namespace

// The kernel's routing messages (links, IPv4 addresses, IPv4 routes) on a netlink socket.
// Their content is not read: any of them means the network may look different now.
struct NetworkChangeWatch::Impl {
    int socket = -1;
    std::unique_ptr<QSocketNotifier> notifier;
    std::function<void()> changed;

    ~Impl() {
        notifier.reset();
        if (socket >= 0)
            ::close(socket);
    }

    void drain() {
        std::array<char, 8192> buffer{};
        for (int i = 0; i < maxMessagesPerWakeup; ++i) {
            const ssize_t received = ::recv(socket, buffer.data(), buffer.size(), MSG_DONTWAIT);
            // ENOBUFS: the kernel dropped messages; a change it is all the same.
            if (received < 0 && errno != ENOBUFS && errno != EINTR)
                break;
        }
        changed();
    }
};

NetworkChangeWatch::NetworkChangeWatch(std::function<void()> changed)
    : _impl(std::make_unique<Impl>()) {
    _impl->changed = std::move(changed);
    _impl->socket = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (_impl->socket < 0)
        throw Error(std::string("cannot watch the network: ") + std::strerror(errno));
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE;
    if (::bind(_impl->socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw Error(std::string("cannot watch the network: ") + std::strerror(errno));
    _impl->notifier = std::make_unique<QSocketNotifier>(_impl->socket, QSocketNotifier::Read);
    QObject::connect(_impl->notifier.get(), &QSocketNotifier::activated,
                     [impl = _impl.get()] { impl->drain(); });
}

NetworkChangeWatch::~NetworkChangeWatch() = default;

std::optional<int> defaultRouteInterface() {
    // Iface Destination Gateway Flags RefCnt Use Metric Mask ..., addresses in hexadecimal.
    std::ifstream table("/proc/net/route");
    std::string line;
    std::getline(table, line); // the heading
    std::optional<int> best;
    long bestMetric = std::numeric_limits<long>::max();
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string name, destination, gateway, mask;
        unsigned flags = 0;
        long references = 0, use = 0, metric = 0;
        fields >> name >> destination >> gateway >> std::hex >> flags >> std::dec >> references >>
            use >> metric >> mask;
        if (!fields || destination != "00000000" || mask != "00000000" || (flags & 1U) == 0 ||
            metric >= bestMetric)
            continue;
        const unsigned index = if_nametoindex(name.c_str());
        if (index == 0)
            continue;
        best = static_cast<int>(index);
        bestMetric = metric;
    }
    return best;
}

} // namespace zandivo::platform

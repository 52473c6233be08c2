#pragma once

#include <functional>
#include <memory>
#include <optional>

// What the machine's network looks like now, and word when that changes.
namespace zandivo::platform {

// Tells when an interface comes or goes, gains or loses an address, or the routes change (a
// cable, Wi-Fi joining, a VPN, resume from suspend). Event-driven: nothing runs while the
// network is quiet. One change may be told several times.
class NetworkChangeWatch {
public:
    // `changed` runs on any thread: Windows calls it on a thread of its own. Throws an Error
    // when the system does not let us watch.
    explicit NetworkChangeWatch(std::function<void()> changed);
    // Nothing is told after this returns.
    ~NetworkChangeWatch();
    NetworkChangeWatch(const NetworkChangeWatch&) = delete;
    NetworkChangeWatch& operator=(const NetworkChangeWatch&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

// The index of the interface that carries the IPv4 default route (the lowest metric when
// there are several), as QNetworkInterface::index() numbers them; absent without one.
std::optional<int> defaultRouteInterface();

} // namespace zandivo::platform

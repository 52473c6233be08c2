#pragma once

#include "base/error.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Publishing one service by DNS-SD over multicast DNS through the system's broadcaster:
// avahi-daemon on Linux, DnsServiceRegister (dnsapi.dll) on Windows.
namespace zandivo::platform {

struct DnsSdService {
    std::string name; // the instance name, published as given
    std::string type; // e.g. "_example._tcp"; the domain is the broadcaster's default (local)
    std::uint16_t port = 0;
    std::vector<std::pair<std::string, std::string>> txt; // key=value strings, in this order
};

// The answer to a start or a stop: no error on success, else the broadcaster's failure.
// It runs exactly once, but on any thread and possibly before start/stop has returned:
// Windows calls it on a thread of its own. The caller must not touch its own state from it;
// it posts the answer to its own thread first, for example with
// QMetaObject::invokeMethod(context, functor, Qt::QueuedConnection).
using DnsSdCompletion = std::function<void(std::optional<Error>)>;

// One registration with the broadcaster: start once, then stop to withdraw the service.
// Destroying it withdraws the service without waiting; no completion runs after that.
class DnsSdBroadcast {
public:
    DnsSdBroadcast();
    ~DnsSdBroadcast();
    DnsSdBroadcast(const DnsSdBroadcast&) = delete;
    DnsSdBroadcast& operator=(const DnsSdBroadcast&) = delete;

    // Answers once the broadcaster has published the service, or with the reason it cannot.
    void start(const DnsSdService& service, DnsSdCompletion done);
    // Answers once the broadcaster has withdrawn the service.
    void stop(DnsSdCompletion done);

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

} // namespace zandivo::platform

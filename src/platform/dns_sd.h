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

// What the broadcaster says of a registration, each time that changes.
struct DnsSdStatus {
    enum class State {
        Published,   // `detail` is the instance name in use: another one after a name collision
        Waiting,     // the broadcaster is away; the service follows by itself once it is back
        Failed,      // this registration has ended; a new one may succeed later
        Unavailable, // this system has no broadcaster at all
    };
    State state;
    std::string detail; // except when published, the reason, for the user to read
};

// Runs on any thread, possibly before start() has returned: Windows calls it on a thread of
// its own. The caller posts it to its own thread before touching its state, for example with
// QMetaObject::invokeMethod(context, functor, Qt::QueuedConnection).
using DnsSdStatusListener = std::function<void(DnsSdStatus)>;
// The answer to a stop: no error on success, else the broadcaster's failure. Same threading.
using DnsSdCompletion = std::function<void(std::optional<Error>)>;

// One registration with the broadcaster: start once, then stop to withdraw the service.
// Destroying it withdraws the service without waiting; nothing is reported after that.
class DnsSdBroadcast {
public:
    DnsSdBroadcast();
    ~DnsSdBroadcast();
    DnsSdBroadcast(const DnsSdBroadcast&) = delete;
    DnsSdBroadcast& operator=(const DnsSdBroadcast&) = delete;

    // Keeps the service published for as long as the broadcaster lets it, reporting each change.
    void start(const DnsSdService& service, DnsSdStatusListener listener);
    // Answers once the broadcaster has withdrawn the service.
    void stop(DnsSdCompletion done);

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

} // namespace zandivo::platform

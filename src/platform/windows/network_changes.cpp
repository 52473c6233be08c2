#include "platform/network_changes.h"

#include "base/error.h"

// winsock2.h before windows.h, and both before the IP Helper headers.
#include <winsock2.h>
// The IPv4/IPv6 address types that the IP Helper headers use.
#include <ws2ipdef.h>
// The IP Helper API.
#include <iphlpapi.h>
#include <limits>
#include <netioapi.h>

namespace zandivo::platform {

// IP Helper's notifications: an interface that comes, goes or changes, and an address that is
// added or removed. The system calls on a thread of its own; cancelling waits for a call in
// progress, so none runs after the destructor.
struct NetworkChangeWatch::Impl {
    std::function<void()> changed;
    HANDLE interfaces = nullptr;
    HANDLE addresses = nullptr;

    ~Impl() {
        if (interfaces != nullptr)
            CancelMibChangeNotify2(interfaces);
        if (addresses != nullptr)
            CancelMibChangeNotify2(addresses);
    }

    static void CALLBACK onInterface(PVOID context, PMIB_IPINTERFACE_ROW, MIB_NOTIFICATION_TYPE) {
        static_cast<Impl*>(context)->changed();
    }
    static void CALLBACK onAddress(PVOID context, PMIB_UNICASTIPADDRESS_ROW,
                                   MIB_NOTIFICATION_TYPE) {
        static_cast<Impl*>(context)->changed();
    }
};

NetworkChangeWatch::NetworkChangeWatch(std::function<void()> changed)
    : _impl(std::make_unique<Impl>()) {
    _impl->changed = std::move(changed);
    DWORD result = NotifyIpInterfaceChange(AF_INET, &Impl::onInterface, _impl.get(), FALSE,
                                           &_impl->interfaces);
    if (result == NO_ERROR)
        result = NotifyUnicastIpAddressChange(AF_INET, &Impl::onAddress, _impl.get(), FALSE,
                                              &_impl->addresses);
    if (result != NO_ERROR)
        throw Error("cannot watch the network: NotifyIpInterfaceChange failed", result);
}

NetworkChangeWatch::~NetworkChangeWatch() = default;

std::optional<int> defaultRouteInterface() {
    PMIB_IPFORWARD_TABLE2 table = nullptr;
    if (GetIpForwardTable2(AF_INET, &table) != NO_ERROR)
        return std::nullopt;
    std::optional<int> best;
    ULONG bestMetric = std::numeric_limits<ULONG>::max();
    for (ULONG i = 0; i < table->NumEntries; ++i) {
        const MIB_IPFORWARD_ROW2& row = table->Table[i];
        if (row.DestinationPrefix.PrefixLength != 0 || row.Metric >= bestMetric)
            continue;
        best = static_cast<int>(row.InterfaceIndex);
        bestMetric = row.Metric;
    }
    FreeMibTable(table);
    return best;
}

} // namespace zandivo::platform

#pragma once

#include "core/networking/lan_address.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace zandivo {

namespace platform {
class DnsSdBroadcast;
class NetworkChangeWatch;
struct DnsSdStatus;
} // namespace platform

// Makes the TLS listener discoverable: one DNS-SD instance named after the host, of type
// "_zandivo._tcp", at the listener's port, with the LAN IPv4 address and the port as TXT.
// Once started it keeps the service published: it registers again when the broadcaster
// comes back or fails (after a growing pause), and when the network changes the address.
class BonjourAdvertiser : public QObject {
    Q_OBJECT

public:
    enum class State {
        Stopped,
        Advertising,
        Retrying, // it will try again by itself
        Failed,   // this system cannot advertise
    };

    struct Status {
        State state = State::Stopped;
        QString reason;                 // why it is not advertising, for the user
        std::optional<QString> address; // the LAN address phones reach us at
        quint16 port = 0;

        bool operator==(const Status&) const = default;
    };

    using AddressListing = std::function<QList<InterfaceAddress>()>;

    // A network change is acted on once it has settled for this long, so that a burst of
    // changes (or a stranger flooding us with them) registers once.
    static constexpr std::chrono::milliseconds settleTime{1000};
    static constexpr std::chrono::milliseconds firstRetryDelay{1000};
    static constexpr std::chrono::milliseconds longestRetryDelay{60000};

    explicit BonjourAdvertiser(AddressListing listAddresses = systemInterfaceAddresses);
    ~BonjourAdvertiser() override;

    // Chooses the address, logs it and registers; the outcome arrives as statusChanged.
    void start(quint16 port);
    // Registers again now, without waiting for the next retry.
    void retry();
    // The network may look different: choose the address again once it has settled.
    void networkChanged();
    // Withdraws the service, if one was published, and stops trying.
    QCoro::Task<> stop();

    const Status& status() const { return _status; }

signals:
    void statusChanged();

private:
    void _register();
    void _onBroadcastStatus(const platform::DnsSdStatus& status);
    void _setStatus(State state, QString reason);
    void _retryLater();
    void _onSettled();

    AddressListing _listAddresses;
    std::unique_ptr<platform::DnsSdBroadcast> _broadcast;
    std::unique_ptr<platform::NetworkChangeWatch> _networkWatch;
    bool _started = false;
    quint64 _registration = 0; // answers of an earlier registration are ignored
    Status _status;
    Status _shown; // as statusChanged last told it
    bool _logged = false;
    std::optional<QString> _loggedAddress;
    QTimer _retryTimer;
    std::chrono::milliseconds _retryDelay = firstRetryDelay;
    QTimer _settleTimer;
};

} // namespace zandivo

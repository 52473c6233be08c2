/*
 * Keeps one DNS-SD service published for the listener's port and the chosen LAN address. Every
 * attempt goes through _register, which replaces the broadcaster and bumps a generation counter.
 * Broadcaster answers and network-change notices may arrive on other threads; they are queued onto
 * this object's thread, where answers of an older generation are dropped. Failures rerun _register
 * after a doubling pause and network changes after a settle delay. statusChanged is emitted only
 * when the status differs from the last one told.
 */
#include "core/networking/bonjour_advertiser.h"

#include "base/error.h"
#include "base/event_loop_wakeup.h"
#include "base/logging.h"
#include "platform/dns_sd.h"
#include "platform/network_changes.h"

#include <QHostInfo>
#include <string>
#include <utility>

namespace zandivo {
namespace {

const char* const serviceType = "_zandivo._tcp";

using Attributes = std::vector<std::pair<std::string, std::string>>;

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

BonjourAdvertiser::BonjourAdvertiser(AddressListing listAddresses)
    : _listAddresses(std::move(listAddresses)) {
    // No interval is set here: _retryLater gives each retry its own delay.
    _retryTimer.setSingleShot(true);
    connect(&_retryTimer, &QTimer::timeout, this, &BonjourAdvertiser::_register);
    _settleTimer.setSingleShot(true);
    _settleTimer.setInterval(settleTime);
    connect(&_settleTimer, &QTimer::timeout, this, &BonjourAdvertiser::_onSettled);
}

BonjourAdvertiser::~BonjourAdvertiser() = default;

void BonjourAdvertiser::start(quint16 port) {
    _started = true;
    _status.port = port;
    try {
        // Queued, so the reaction runs on this object's thread whatever thread the watch calls
        // from.
        _networkWatch = std::make_unique<platform::NetworkChangeWatch>([this] {
            QMetaObject::invokeMethod(this, &BonjourAdvertiser::networkChanged,
                                      Qt::QueuedConnection);
        });
    } catch (const Error& error) {
        // Advertising still works; only a new address would go unnoticed.
        qCWarning(lcNetworking, "BonjourAdvertiser: %s", error.what());
    }
    _register();
}

void BonjourAdvertiser::retry() {
    if (!_started)
        return;
    // A manual retry also restarts the backoff from one second.
    _retryDelay = firstRetryDelay;
    _register();
}

void BonjourAdvertiser::networkChanged() {
    // Not restarted by further changes: a steady stream of them still gets through.
    if (_started && !_settleTimer.isActive())
        _settleTimer.start();
}

void BonjourAdvertiser::_onSettled() {
    std::optional<QString> address;
    try {
        // An error leaves the address empty. If an address was being advertised, that differs, and
        // _register runs and reports the error.
        address = chooseLanAddress(_listAddresses());
    } catch (const Error&) {
        // _register reports it.
    }
    // A new network is also the moment to try again when the last attempt failed.
    if (address != _status.address || _status.state != State::Advertising)
        _register();
}

void BonjourAdvertiser::_register() {
    // Stops a pending retry and drops the old broadcaster before the new attempt. The new
    // generation number makes any queued answer from the old one stale.
    _retryTimer.stop();
    _broadcast.reset();
    ++_registration;
    try {
        _status.address = chooseLanAddress(_listAddresses());
    } catch (const Error& error) {
        _status.address.reset();
        _setStatus(State::Retrying, QString::fromUtf8(error.what()));
        _retryLater();
        return;
    }
    const std::string portText = std::to_string(_status.port);
    Attributes attributes;
    // Without a LAN address the service is still published, with only the port attribute.
    if (_status.address)
        attributes.emplace_back("ip", _status.address->toStdString());
    attributes.emplace_back("port", portText);
    // Once per address, not once per attempt.
    if (_status.address != _loggedAddress || !_logged) {
        qCWarning(lcNetworking, "BonjourAdvertiser: advertising on %s:%s with attributes %s",
                  _status.address ? qUtf8Printable(*_status.address) : "<no LAN IPv4>",
                  portText.c_str(), printed(attributes).c_str());
        _loggedAddress = _status.address;
        _logged = true;
    }

    const platform::DnsSdService service{QHostInfo::localHostName().toStdString(), serviceType,
                                         _status.port, std::move(attributes)};
    _broadcast = std::make_unique<platform::DnsSdBroadcast>();
    // The broadcaster answers on any thread, possibly before start() has returned.
    _broadcast->start(service, [this, registration = _registration](platform::DnsSdStatus status) {
        QMetaObject::invokeMethod(
            this,
            [this, registration, status = std::move(status)] {
                // Checked on this thread when the queued call runs, so a stop or re-registration
                // in between discards the answer.
                if (registration == _registration)
                    _onBroadcastStatus(status);
            },
            Qt::QueuedConnection);
    });
}

void BonjourAdvertiser::_onBroadcastStatus(const platform::DnsSdStatus& status) {
    const QString detail = QString::fromStdString(status.detail);
    switch (status.state) {
    case platform::DnsSdStatus::State::Published:
        _retryDelay = firstRetryDelay;
        _setStatus(State::Advertising, {});
        break;
    case platform::DnsSdStatus::State::Waiting:
        // The broadcaster publishes by itself once it is back.
        _setStatus(State::Retrying, detail);
        break;
    case platform::DnsSdStatus::State::Failed:
        _setStatus(State::Retrying, detail);
        _retryLater();
        break;
    case platform::DnsSdStatus::State::Unavailable:
        // Nothing is scheduled here; only retry, a settled network change or a new start tries
        // again.
        _setStatus(State::Failed, detail);
        break;
    }
}

void BonjourAdvertiser::_setStatus(State state, QString reason) {
    _status.state = state;
    _status.reason = std::move(reason);
    // The comparison covers the address and port too, so an address change while advertising still
    // emits statusChanged.
    if (_status == _shown)
        return;
    // One line per new reason, not one per attempt.
    if ((state == State::Retrying || state == State::Failed) &&
        (state != _shown.state || _status.reason != _shown.reason))
        qCWarning(lcNetworking, "BonjourAdvertiser: advertising failed: %s%s",
                  qUtf8Printable(_status.reason), state == State::Retrying ? " (retrying)" : "");
    _shown = _status;
    emit statusChanged();
}

void BonjourAdvertiser::_retryLater() {
    _retryTimer.start(_retryDelay);
    // Delays run 1, 2, 4, 8, 16 and 32 seconds, then stay at 60 once doubling passes the cap.
    _retryDelay = std::min(_retryDelay * 2, longestRetryDelay);
}

QCoro::Task<> BonjourAdvertiser::stop() {
    _retryTimer.stop();
    _settleTimer.stop();
    _networkWatch.reset();
    ++_registration;
    _started = false;
    _status.state = State::Stopped;
    _status.reason.clear();
    // Set directly rather than through _setStatus, so statusChanged is emitted even when already
    // Stopped, and nothing is logged.
    _shown = _status;
    emit statusChanged();
    if (!_broadcast)
        co_return;
    EventLoopWakeup stopped;
    // Waits for the broadcaster to confirm the withdrawal before destroying it.
    _broadcast->stop(stopped.trigger());
    co_await stopped;
    _broadcast.reset();
}

} // namespace zandivo

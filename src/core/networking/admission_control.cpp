/*
 * Keeps an oldest-first list of unapproved connections and closes one whenever a newly admitted
 * connection would reach a limit. An entry stays until its socket disconnects, is destroyed or is
 * released on approval. Its signal connections go with it, so no later signal touches it. Closings
 * are counted and logged at most once a second.
 */
#include "core/networking/admission_control.h"

#include "base/logging.h"

#include <algorithm>
#include <chrono>

namespace zandivo {
namespace {

using namespace std::chrono_literals;

// A flood closes connections by the thousand; its report is one line a second at most.
constexpr auto kReportInterval = 1s;

} // namespace

// The pause runs once per report; its timeout logs whatever drops built up in the meantime.
AdmissionControl::AdmissionControl() {
    _reportPause.setSingleShot(true);
    _reportPause.setInterval(kReportInterval);
    connect(&_reportPause, &QTimer::timeout, this, &AdmissionControl::_reportDropped);
}

void AdmissionControl::admit(QAbstractSocket& connection) {
    const QHostAddress address = connection.peerAddress();
    // The address limit is checked first. A fifth connection from one address closes that
    // address's oldest, which also brings a full total below 16 and spares other addresses'
    // connections.
    _makeRoom([&address](const Entry& entry) { return entry.address == address; },
              maxUnapprovedPerAddress);
    _makeRoom([](const Entry&) { return true; }, maxUnapproved);
    Entry& entry = _entries.emplace_back(Entry{&connection, address, false, {}, {}});
    // Looks the entry up by socket pointer, so a signal for an entry already forgotten finds
    // nothing and does nothing.
    const auto forget = [this, socket = &connection] { _forget(_find(socket)); };
    entry.closed = connect(&connection, &QAbstractSocket::disconnected, this, forget);
    entry.destroyed = connect(&connection, &QObject::destroyed, this, forget);
}

void AdmissionControl::setOnScreen(const QAbstractSocket& connection, bool onScreen) {
    const auto entry = _find(&connection);
    if (entry != _entries.end())
        entry->onScreen = onScreen;
}

void AdmissionControl::release(const QAbstractSocket& connection) {
    _forget(_find(&connection));
}

void AdmissionControl::_makeRoom(const std::function<bool(const Entry&)>& among, int limit) {
    if (std::count_if(_entries.begin(), _entries.end(), among) < limit)
        return;
    auto victim = std::find_if(_entries.begin(), _entries.end(),
                               [&among](const Entry& e) { return among(e) && !e.onScreen; });
    if (victim == _entries.end())
        victim = std::find_if(_entries.begin(), _entries.end(), among);
    // Forgotten before abort, so a disconnected signal raised by abort finds no entry. A victim
    // always exists, because at least `limit` entries (a positive number) match.
    QAbstractSocket* connection = victim->connection;
    _forget(victim);
    connection->abort();
    ++_unreportedDrops;
    if (!_reportPause.isActive())
        _reportDropped();
}

AdmissionControl::Entries::iterator AdmissionControl::_find(const QAbstractSocket* connection) {
    return std::find_if(_entries.begin(), _entries.end(),
                        [connection](const Entry& e) { return e.connection == connection; });
}

void AdmissionControl::_forget(Entries::iterator entry) {
    if (entry == _entries.end())
        return;
    disconnect(entry->closed);
    disconnect(entry->destroyed);
    _entries.erase(entry);
}

void AdmissionControl::_reportDropped() {
    // If nothing was dropped during the pause, the timer is not restarted, so the next drop is
    // reported at once.
    if (_unreportedDrops == 0)
        return;
    qCWarning(lcNetworking,
              "Too many connections waiting for approval: closed %d to make room for new ones",
              _unreportedDrops);
    _unreportedDrops = 0;
    _reportPause.start();
}

} // namespace zandivo

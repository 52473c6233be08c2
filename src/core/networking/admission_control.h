#pragma once

#include <QAbstractSocket>
#include <QHostAddress>
#include <QObject>
#include <QTimer>
#include <functional>
#include <list>

namespace zandivo {

// What strangers may hold: connections that are not approved yet, counted from the moment
// they are accepted. When a new one would exceed a limit, the oldest other unapproved
// connection (of the same address, for the per-address limit) is closed to make room, so
// that a flood cannot lock out a phone that arrives later. One whose pairing request is on
// the screen goes last. Approved connections are not counted.
class AdmissionControl : public QObject {
public:
    static constexpr int maxUnapproved = 16;
    static constexpr int maxUnapprovedPerAddress = 4;

    AdmissionControl();

    // Counts the connection until it is approved, closed or destroyed, after making room for it.
    void admit(QAbstractSocket& connection);
    // Its pairing request is on the screen, or no longer.
    void setOnScreen(const QAbstractSocket& connection, bool onScreen);
    // Approved: no longer counted.
    void release(const QAbstractSocket& connection);

private:
    struct Entry {
        QAbstractSocket* connection;
        QHostAddress address;
        bool onScreen = false;
        // Both end the count.
        QMetaObject::Connection closed;
        QMetaObject::Connection destroyed;
    };
    using Entries = std::list<Entry>;

    // Closes one of the entries that `among` picks when `limit` of them are counted already.
    void _makeRoom(const std::function<bool(const Entry&)>& among, int limit);
    Entries::iterator _find(const QAbstractSocket* connection);
    void _forget(Entries::iterator entry);
    void _reportDropped();

    // Oldest first.
    Entries _entries;
    // Closed to make room and not reported yet; one line a second at most.
    int _unreportedDrops = 0;
    QTimer _reportPause;
};

} // namespace zandivo

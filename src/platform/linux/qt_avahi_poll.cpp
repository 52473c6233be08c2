#include "platform/linux/qt_avahi_poll.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <avahi-common/timeval.h>
#include <memory>
#include <sys/time.h>

namespace {

// A notifier or timer may be released from inside its own signal: cut it loose now,
// delete it from the event loop.
struct ReleaseLater {
    void operator()(QObject* object) const {
        object->disconnect();
        object->deleteLater();
    }
};

} // namespace

// Avahi declares these two types and leaves their content to the poll implementation.
struct AvahiWatch {
    AvahiWatchCallback callback;
    void* userdata;
    int fd;
    AvahiWatchEvent happened;
    std::unique_ptr<QSocketNotifier, ReleaseLater> readable;
    std::unique_ptr<QSocketNotifier, ReleaseLater> writable;
};

struct AvahiTimeout {
    AvahiTimeoutCallback callback;
    void* userdata;
    std::unique_ptr<QTimer, ReleaseLater> timer;
};

namespace zandivo::platform {
namespace {

// The callback may free the watch: nothing touches it afterwards.
void dispatch(AvahiWatch* watch, AvahiWatchEvent event) {
    watch->happened = event;
    watch->callback(watch, watch->fd, event, watch->userdata);
}

void watchUpdate(AvahiWatch* watch, AvahiWatchEvent events) {
    watch->readable->setEnabled((events & AVAHI_WATCH_IN) != 0);
    watch->writable->setEnabled((events & AVAHI_WATCH_OUT) != 0);
}

AvahiWatch* watchNew(const AvahiPoll*, int fd, AvahiWatchEvent events, AvahiWatchCallback callback,
                     void* userdata) {
    auto* watch = new AvahiWatch{callback,
                                 userdata,
                                 fd,
                                 AvahiWatchEvent{},
                                 {new QSocketNotifier(fd, QSocketNotifier::Read), {}},
                                 {new QSocketNotifier(fd, QSocketNotifier::Write), {}}};
    QObject::connect(watch->readable.get(), &QSocketNotifier::activated,
                     [watch] { dispatch(watch, AVAHI_WATCH_IN); });
    QObject::connect(watch->writable.get(), &QSocketNotifier::activated,
                     [watch] { dispatch(watch, AVAHI_WATCH_OUT); });
    watchUpdate(watch, events);
    return watch;
}

AvahiWatchEvent watchGetEvents(AvahiWatch* watch) {
    return watch->happened;
}

void watchFree(AvahiWatch* watch) {
    // Avahi closes the descriptor soon after: stop watching it before the notifiers go.
    watchUpdate(watch, AvahiWatchEvent{});
    delete watch;
}

// Avahi gives deadlines as absolute wall-clock times; a null deadline disarms.
void timeoutUpdate(AvahiTimeout* timeout, const struct timeval* deadline) {
    if (deadline == nullptr) {
        timeout->timer->stop();
        return;
    }
    struct timeval now {};
    gettimeofday(&now, nullptr);
    const AvahiUsec remaining = avahi_timeval_diff(deadline, &now);
    timeout->timer->start(remaining <= 0 ? 0 : static_cast<int>((remaining + 999) / 1000));
}

AvahiTimeout* timeoutNew(const AvahiPoll*, const struct timeval* deadline,
                         AvahiTimeoutCallback callback, void* userdata) {
    auto* timeout = new AvahiTimeout{callback, userdata, {new QTimer, {}}};
    timeout->timer->setSingleShot(true);
    // The callback may free or re-arm the timeout: nothing touches it afterwards.
    QObject::connect(timeout->timer.get(), &QTimer::timeout,
                     [timeout] { timeout->callback(timeout, timeout->userdata); });
    timeoutUpdate(timeout, deadline);
    return timeout;
}

void timeoutFree(AvahiTimeout* timeout) {
    delete timeout;
}

} // namespace

QtAvahiPoll::QtAvahiPoll()
    : _api{nullptr,   watchNew,   watchUpdate,   watchGetEvents,
           watchFree, timeoutNew, timeoutUpdate, timeoutFree} {}

} // namespace zandivo::platform

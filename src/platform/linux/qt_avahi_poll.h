#pragma once

#include <avahi-common/watch.h>

namespace zandivo::platform {

// Avahi's main-loop interface served by the Qt event loop of the thread that uses it:
// watches are QSocketNotifiers, timeouts single-shot QTimers. Avahi may free or re-arm a
// watch or timeout from inside its own callback; the adapter allows both.
class QtAvahiPoll {
public:
    QtAvahiPoll();
    QtAvahiPoll(const QtAvahiPoll&) = delete;
    QtAvahiPoll& operator=(const QtAvahiPoll&) = delete;

    const AvahiPoll* api() const { return &_api; }

private:
    AvahiPoll _api;
};

} // namespace zandivo::platform

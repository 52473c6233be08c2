#include "base/event_loop_wakeup.h"

#include <QCoreApplication>
#include <utility>

namespace zandivo {

// Touched only on the event loop's thread: a trigger on another thread just posts.
struct EventLoopWakeup::State {
    std::coroutine_handle<> waiter;
    // The first wake-up has reached the event loop, possibly before the coroutine suspended
    // (something ran the loop between the request and the co_await): then it must not suspend.
    bool arrived = false;
    std::optional<Error> error;
};

void EventLoopWakeup::Trigger::operator()(std::optional<Error> error) const {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [state = _state, error = std::move(error)]() mutable {
            if (std::exchange(state->arrived, true))
                return;
            state->error = std::move(error);
            if (const auto waiter = std::exchange(state->waiter, nullptr))
                waiter.resume();
        },
        Qt::QueuedConnection);
}

EventLoopWakeup::EventLoopWakeup()
    : _state(std::make_shared<State>()) {}

EventLoopWakeup::~EventLoopWakeup() {
    _state->waiter = nullptr;
    for (const auto& connection : _connections)
        QObject::disconnect(connection);
}

bool EventLoopWakeup::await_ready() const noexcept {
    return _state->arrived;
}

void EventLoopWakeup::await_suspend(std::coroutine_handle<> waiter) noexcept {
    _state->waiter = waiter;
}

void EventLoopWakeup::await_resume() const {
    if (_state->error)
        throw *_state->error;
}

} // namespace zandivo

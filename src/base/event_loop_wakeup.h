#pragma once

#include "base/error.h"

#include <QMetaObject>
#include <QObject>
#include <coroutine>
#include <memory>
#include <optional>
#include <vector>

namespace zandivo {

// What a coroutine awaits until a Qt signal, a native callback or the program itself wakes it.
// The resumption is posted to the event loop, never run inside the signal emission or the
// callback (which may come on another thread, or before the request that set it up returns),
// and happens at most once. Destroying the wake-up, as destroying the coroutine frame that
// holds it does, disarms it: a wake-up still on its way, or a later one, is ignored.
// Awaited once, on the event loop's thread.
class EventLoopWakeup {
    struct State;

public:
    // Wakes the waiter, with an error to rethrow in it or without. Copyable, callable from any
    // thread any number of times; only the first wake-up to reach the event loop counts.
    class Trigger {
    public:
        void operator()(std::optional<Error> error = std::nullopt) const;

    private:
        friend class EventLoopWakeup;
        explicit Trigger(std::shared_ptr<State> state)
            : _state(std::move(state)) {}

        std::shared_ptr<State> _state;
    };

    EventLoopWakeup();
    ~EventLoopWakeup();
    EventLoopWakeup(const EventLoopWakeup&) = delete;
    EventLoopWakeup& operator=(const EventLoopWakeup&) = delete;

    Trigger trigger() const { return Trigger(_state); }

    // Wakes on the first of these signals of the sender; the connections end with the wake-up.
    template <typename Sender, typename... Signal>
    void wakeOn(const Sender* sender, Signal... events) {
        (_connections.push_back(
             QObject::connect(sender, events, [trigger = trigger()] { trigger(); })),
         ...);
    }

    bool await_ready() const noexcept;
    void await_suspend(std::coroutine_handle<> waiter) noexcept;
    void await_resume() const;

private:
    std::shared_ptr<State> _state;
    std::vector<QMetaObject::Connection> _connections;
};

} // namespace zandivo

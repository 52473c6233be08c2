/*
 * Tests that EventLoopWakeup resumes a waiting coroutine exactly once, from the event loop,
 * whether it is woken by a Qt signal or by a trigger callback, and that it carries any Error the
 * trigger passes. Each test starts awaitWakeup through a Waiter, which runs straight to its
 * co_await. The test then fires the wake source, checks that nothing has resumed yet, runs the
 * posted events and reads the Outcome the coroutine wrote. Destroying a Waiter's frame before or
 * after the wake checks that no resumption and no signal connection outlive the frame.
 */
#include "base/event_loop_wakeup.h"

#include <QCoreApplication>
#include <QThread>
#include <coroutine>
#include <exception>
#include <functional>
#include <gmock/gmock.h>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zandivo {
namespace {

using testing::AnyOf;

// What the waiting coroutine saw.
struct Outcome {
    // Counts passes beyond a co_await. The second increment in awaitWakeup runs only if the waiter
    // is resumed again, so a value of 2 exposes a duplicate resumption.
    int resumptions = 0;
    bool onEventLoopThread = false;
    std::optional<std::string> error;
};

// A coroutine whose frame the test may destroy while it waits (a QCoro task keeps its frame
// until it finishes). It runs at once up to its first suspension and stays at its end.
class Waiter {
public:
    struct promise_type {
        Waiter get_return_object() {
            return Waiter(std::coroutine_handle<promise_type>::from_promise(*this));
        }
        // The body runs as soon as it is called, so arm and the co_await both happen before
        // awaitWakeup returns.
        std::suspend_never initial_suspend() noexcept { return {}; }
        // Suspending at the end keeps the frame alive after the body finishes, so the handle stays
        // valid until destroy() runs, whatever state the coroutine reached.
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_void() {}
        // Only Error is caught in awaitWakeup; any other exception that escapes the body ends the
        // test program.
        void unhandled_exception() { std::terminate(); }
    };

    // The moved-from Waiter is left null, so only one Waiter ever destroys the frame.
    Waiter(Waiter&& other) noexcept
        : _frame(std::exchange(other._frame, nullptr)) {}
    ~Waiter() { destroy(); }
    // A test may call this early and the destructor calls it again; nulling the handle makes the
    // second call do nothing.
    void destroy() {
        if (_frame)
            std::exchange(_frame, nullptr).destroy();
    }

private:
    explicit Waiter(std::coroutine_handle<promise_type> frame)
        : _frame(frame) {}

    std::coroutine_handle<promise_type> _frame;
};

// Awaits a wake-up that `arm` connects or hands out before the suspension.
Waiter awaitWakeup(std::function<void(EventLoopWakeup&)> arm, Outcome& outcome) {
    // The wake-up lives in the coroutine frame, so destroying the Waiter destroys it too; the
    // destruction tests rely on this.
    EventLoopWakeup wakeup;
    arm(wakeup);
    try {
        // An Error passed to the trigger is thrown out of this co_await on resumption and recorded
        // as the outcome's error.
        co_await wakeup;
    } catch (const Error& error) {
        outcome.error = error.what();
    }
    ++outcome.resumptions;
    // Compares against the application's thread, so a trigger fired on another thread must still
    // resume the coroutine on the main thread.
    outcome.onEventLoopThread = QThread::currentThread() == QCoreApplication::instance()->thread();
    // A second resumption would go on from here.
    co_await std::suspend_always{};
    ++outcome.resumptions;
}

// Delivers what has been posted to the event loop so far.
void runPostedEvents() {
    // processEvents delivers only what is already queued for this thread, so each call shows
    // whether a wake was posted before it.
    QCoreApplication::processEvents();
}

class Sender : public QObject {
public:
    // Counts the connections to objectNameChanged, which lets a test check that a destroyed
    // wake-up disconnected itself.
    int listeners() const { return receivers(SIGNAL(objectNameChanged(QString))); }
};

// The two ends of a wake-up: a signal sender, and a trigger handed out as to a native callback.
struct Peer {
    Sender sender;
    std::optional<EventLoopWakeup::Trigger> trigger;

    void handOut(EventLoopWakeup& wakeup) { trigger = wakeup.trigger(); }
    // Each call appends a character, so the name really changes and the signal fires on every
    // call, including the late second wake.
    void emitSignal() { sender.setObjectName(sender.objectName() + "x"); }
};

// `arm` runs in the coroutine before it suspends, `wake` after; `wake` may run more than once.
struct Source {
    const char* name;
    std::function<void(EventLoopWakeup&, Peer&)> arm;
    std::function<void(Peer&)> wake;
    // The message the first resumption must record, or nullopt when the wake carries no error.
    std::optional<std::string> error;
};

// Each source is woken, checked after the event loop runs, then woken a second time, which must
// not resume the waiter again.
TEST(EventLoopWakeupTest, ResumesOnceFromTheEventLoopWithTheErrorItCarries) {
    const Source sources[] = {
        {"a signal",
         [](EventLoopWakeup& wakeup, Peer& peer) {
             wakeup.wakeOn(&peer.sender, &QObject::objectNameChanged);
         },
         [](Peer& peer) { peer.emitSignal(); }, std::nullopt},
        {"one of several signals",
         [](EventLoopWakeup& wakeup, Peer& peer) {
             // destroyed is never emitted while the test waits, so only the name change can wake
             // the waiter here.
             wakeup.wakeOn(&peer.sender, &QObject::destroyed, &QObject::objectNameChanged);
         },
         [](Peer& peer) { peer.emitSignal(); }, std::nullopt},
        {"a callback", [](EventLoopWakeup& wakeup, Peer& peer) { peer.handOut(wakeup); },
         [](Peer& peer) { (*peer.trigger)(); }, std::nullopt},
        {"a callback with an error",
         [](EventLoopWakeup& wakeup, Peer& peer) { peer.handOut(wakeup); },
         [](Peer& peer) { (*peer.trigger)(Error("Daemon not running")); }, "Daemon not running"},
        {"a callback before the request returns",
         [](EventLoopWakeup& wakeup, Peer& peer) {
             // The trigger fires before the coroutine suspends; the later "a second answer" must
             // be ignored, so the first error is kept.
             peer.handOut(wakeup);
             (*peer.trigger)(Error("answered at once"));
         },
         [](Peer& peer) { (*peer.trigger)(Error("a second answer")); }, "answered at once"},
        {"a callback on another thread",
         [](EventLoopWakeup& wakeup, Peer& peer) { peer.handOut(wakeup); },
         [](Peer& peer) {
             // The trigger is copied into the thread and the thread is joined before the events
             // are run, so the wake is sent from a foreign thread but completes before processing.
             std::thread([trigger = *peer.trigger] { trigger(Error("from elsewhere")); }).join();
         },
         "from elsewhere"},
    };
    for (const Source& source : sources) {
        SCOPED_TRACE(source.name);
        Peer peer;
        Outcome outcome;
        // Held until the end of the iteration so that the frame, and the wake-up inside it, stay
        // alive through the late second wake.
        const Waiter waiter =
            awaitWakeup([&](EventLoopWakeup& wakeup) { source.arm(wakeup, peer); }, outcome);

        source.wake(peer);
        // Waking only posts the resumption; resuming inside the signal or the callback would run
        // the coroutine re-entrantly.
        EXPECT_EQ(outcome.resumptions, 0) << "resumed inside the signal or the callback";
        runPostedEvents();
        EXPECT_EQ(outcome.resumptions, 1);
        EXPECT_TRUE(outcome.onEventLoopThread);
        EXPECT_EQ(outcome.error, source.error);

        // For signal sources this changes the name again; for trigger sources it calls the same
        // trigger a second time.
        source.wake(peer);
        runPostedEvents();
        EXPECT_EQ(outcome.resumptions, 1) << "a late wake-up resumed the waiter again";
    }
}

// Four threads call copies of one trigger at once, and only the first of them may take effect.
TEST(EventLoopWakeupTest, WakeUpsRacingOnSeveralThreadsResumeOnce) {
    Peer peer;
    Outcome outcome;
    const Waiter waiter =
        awaitWakeup([&](EventLoopWakeup& wakeup) { peer.handOut(wakeup); }, outcome);

    std::vector<std::thread> threads;
    for (const char* name : {"a", "b", "c", "d"})
        threads.emplace_back([trigger = *peer.trigger, name] { trigger(Error(name)); });
    for (std::thread& thread : threads)
        thread.join();
    runPostedEvents();

    EXPECT_EQ(outcome.resumptions, 1);
    // The thread that wins is unspecified, so any of the four names passes.
    EXPECT_THAT(outcome.error, AnyOf("a", "b", "c", "d"));
}

// The cases cover both wake sources and both orders of destroying and waking.
TEST(EventLoopWakeupTest, AWaiterWhoseFrameIsDestroyedIsNeverResumed) {
    struct Case {
        const char* name;
        std::function<void(Peer&, Waiter&)> destroyAndWake;
    };
    const Case cases[] = {
        {"woken, then destroyed before the event loop runs",
         [](Peer& peer, Waiter& waiter) {
             (*peer.trigger)();
             // The resumption is already posted when the frame goes, so the posted event must find
             // nothing to resume.
             waiter.destroy();
         }},
        {"woken after it is destroyed",
         [](Peer& peer, Waiter& waiter) {
             waiter.destroy();
             (*peer.trigger)();
         }},
        {"signalled after it is destroyed",
         [](Peer& peer, Waiter& waiter) {
             waiter.destroy();
             peer.emitSignal();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Peer peer;
        Outcome outcome;
        Waiter waiter = awaitWakeup(
            [&](EventLoopWakeup& wakeup) {
                peer.handOut(wakeup);
                // Both a trigger and a signal connection are armed, so every case also checks that
                // destroying the frame removes the connection.
                wakeup.wakeOn(&peer.sender, &QObject::objectNameChanged);
            },
            outcome);

        c.destroyAndWake(peer, waiter);
        runPostedEvents();

        EXPECT_EQ(outcome.resumptions, 0);
        // The connection must go with the frame, whether or not a wake had already arrived.
        EXPECT_EQ(peer.sender.listeners(), 0) << "the wake-up left its connection behind";
    }
}

// The wakes arrive inside arm, before the co_await, and the outcome is checked without running the
// event loop again.
TEST(EventLoopWakeupTest, AWakeUpDeliveredBeforeTheSuspensionIsNotLost) {
    Outcome outcome;
    // As a request would that runs the event loop before it returns.
    const Waiter waiter = awaitWakeup(
        [](EventLoopWakeup& wakeup) {
            wakeup.trigger()(Error("first"));
            wakeup.trigger()(Error("second"));
            // This drains whatever the triggers posted while the coroutine is still unsuspended;
            // the stored wake must survive this and let the co_await continue with the first
            // error.
            runPostedEvents();
        },
        outcome);

    EXPECT_EQ(outcome.resumptions, 1);
    EXPECT_EQ(outcome.error, "first");
}

} // namespace
} // namespace zandivo

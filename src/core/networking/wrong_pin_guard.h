#pragma once

#include <QHash>
#include <QHostAddress>
#include <chrono>
#include <deque>

namespace zandivo {

// Keeps addresses from guessing the PIN: after maxWrongPins wrong answers within the window,
// an address gets no challenge until the block has passed.
class WrongPinGuard {
public:
    static constexpr int maxWrongPins = 3;

    WrongPinGuard(std::chrono::milliseconds window, std::chrono::milliseconds block);

    bool isBlocked(const QHostAddress& address) const;
    // Counts one wrong PIN; true when it starts a block.
    bool countWrongPin(const QHostAddress& address);

private:
    using Clock = std::chrono::steady_clock;
    struct Record {
        // Within the window, oldest first.
        std::deque<Clock::time_point> wrongPins;
        Clock::time_point blockedUntil;
    };

    void _forgetOldRecords(Clock::time_point now);

    std::chrono::milliseconds _window;
    std::chrono::milliseconds _block;
    QHash<QHostAddress, Record> _records;
};

} // namespace zandivo

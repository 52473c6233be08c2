/*
 * Limits wrong PIN answers per address: countWrongPin first drops expired failure times and
 * finished blocks, records the new failure and starts a block at the maxWrongPins-th one within
 * the window, while isBlocked only compares the clock with the stored block end.
 */
#include "core/networking/wrong_pin_guard.h"

namespace zandivo {

WrongPinGuard::WrongPinGuard(std::chrono::milliseconds window, std::chrono::milliseconds block)
    : _window(window)
    , _block(block) {}

bool WrongPinGuard::isBlocked(const QHostAddress& address) const {
    const auto record = _records.constFind(address);
    return record != _records.constEnd() && Clock::now() < record->blockedUntil;
}

bool WrongPinGuard::countWrongPin(const QHostAddress& address) {
    const Clock::time_point now = Clock::now();
    _forgetOldRecords(now);
    // A new address gets a record whose block end is the clock epoch, so it starts unblocked.
    Record& record = _records[address];
    record.wrongPins.push_back(now);
    // With maxWrongPins at 3, the third call inside the window returns true.
    if (static_cast<int>(record.wrongPins.size()) < maxWrongPins)
        return false;
    // The count starts again once the block is over.
    record.wrongPins.clear();
    record.blockedUntil = now + _block;
    return true;
}

// Only addresses with recent wrong PINs or a running block are kept.
void WrongPinGuard::_forgetOldRecords(Clock::time_point now) {
    for (auto record = _records.begin(); record != _records.end();) {
        auto& wrongPins = record->wrongPins;
        while (!wrongPins.empty() && now - wrongPins.front() >= _window)
            wrongPins.pop_front();
        if (wrongPins.empty() && now >= record->blockedUntil)
            record = _records.erase(record);
        else
            ++record;
    }
}

} // namespace zandivo

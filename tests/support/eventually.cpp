#include "support/eventually.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

namespace zandivo::test {

// The condition is checked before the deadline, so one already true passes even at a zero limit;
// between checks, Qt events run for up to 20 ms.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    QDeadlineTimer deadline(limit);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

} // namespace zandivo::test

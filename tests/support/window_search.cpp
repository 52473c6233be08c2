/*
 * Runs xdotool search up to ten times, stopping at the first run whose standard error has no X
 * Error, and returns the last run's window ids, one per output line.
 */
#include "support/window_search.h"

#include <QProcess>
#include <stdexcept>

namespace zandivo::test {

QStringList findWindows(const QStringList& criteria) {
    QByteArray found;
    for (int walk = 0; walk < 10; ++walk) {
        QProcess search;
        search.start("xdotool", QStringList{"search"} + criteria);
        if (!search.waitForFinished(30000))
            throw std::runtime_error("xdotool search did not finish");
        found = search.readAllStandardOutput();
        if (!search.readAllStandardError().contains("X Error"))
            break;
    }
    return QString::fromUtf8(found).split('\n', Qt::SkipEmptyParts);
}

} // namespace zandivo::test

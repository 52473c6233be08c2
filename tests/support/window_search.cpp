#include "support/window_search.h"

#include <QProcess>
#include <stdexcept>

namespace zandivo::test {

QStringList findWindows(const QStringList& criteria) {
    for (;;) {
        QProcess search;
        search.start("xdotool", QStringList{"search"} + criteria);
        if (!search.waitForFinished(30000))
            throw std::runtime_error("xdotool search did not finish");
        if (!search.readAllStandardError().contains("X Error"))
            return QString::fromUtf8(search.readAllStandardOutput())
                .split('\n', Qt::SkipEmptyParts);
    }
}

} // namespace zandivo::test

/*
 * Manages the user's XDG autostart desktop file. isEnabled only checks that the file exists.
 * setEnabled either deletes the file or writes a fresh one whose Exec line runs the quoted
 * executable with --background. Failures to write or remove the file are logged through report,
 * not thrown.
 */
#include "core/startup/linux/xdg_autostart_entry.h"

#include "base/logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace zandivo {
namespace {

// The Exec key's quoting: the whole argument in double quotes, with `"`, `` ` ``, `$` and `\`
// escaped by a backslash and `%` doubled; then the escapes of every string value, which
// double each backslash once more.
QString execValue(const QString& program) {
    // Example: for /opt/a$b/run%1 this first pass gives "/opt/a\$b/run%%1", and the second pass
    // then doubles the backslash, giving "/opt/a\\$b/run%%1".
    QString quoted = QStringLiteral("\"");
    for (const QChar c : program) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        if (c == u'%')
            quoted += u'%';
        quoted += c;
    }
    quoted += u'"';

    QString value;
    for (const QChar c : quoted) {
        if (c == u'\\')
            value += QStringLiteral("\\\\");
        else if (c == u'\n')
            value += QStringLiteral("\\n");
        else if (c == u'\t')
            value += QStringLiteral("\\t");
        else if (c == u'\r')
            value += QStringLiteral("\\r");
        else
            value += c;
    }
    return value;
}

void report(const QString& failure) {
    qCWarning(lcStartup).noquote() << "Start at login: " + failure;
}

} // namespace

XdgAutostartEntry::XdgAutostartEntry(QString executable)
    : _executable(std::move(executable)) {}

QString XdgAutostartEntry::path() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/zandivo.desktop");
}

QCoro::Task<bool> XdgAutostartEntry::isEnabled() {
    co_return QFileInfo::exists(path());
}

QCoro::Task<> XdgAutostartEntry::setEnabled(bool enabled) {
    const QString entryPath = path();
    if (!enabled) {
        QFile entry(entryPath);
        if (entry.exists() && !entry.remove())
            report(entryPath + QStringLiteral(": ") + entry.errorString());
        co_return;
    }
    // The autostart folder may not exist yet. mkpath's result is not checked, so a folder that
    // cannot be made shows up only as a failed commit.
    QDir().mkpath(QFileInfo(entryPath).absolutePath());
    QSaveFile entry(entryPath);
    if (entry.open(QIODevice::WriteOnly)) {
        const QString content =
            QStringLiteral("[Desktop Entry]\nType=Application\nName=Zandivo\nExec=") +
            execValue(_executable) + QStringLiteral(" --background\n");
        entry.write(content.toUtf8());
    }
    // QSaveFile replaces the old entry only on a successful commit, so a failed open or write
    // leaves any previous file as it was.
    if (!entry.commit())
        report(entryPath + QStringLiteral(": ") + entry.errorString());
}

} // namespace zandivo

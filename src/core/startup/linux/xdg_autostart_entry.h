#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace zandivo {

// Start at login on Linux desktops: the XDG autostart entry
// $XDG_CONFIG_HOME/autostart/zandivo.desktop (~/.config when unset) that runs the executable
// in the background: at login only the tray icon comes up.
class XdgAutostartEntry {
public:
    explicit XdgAutostartEntry(QString executable);

    static QString path();

    // True when the entry exists, whatever it runs.
    QCoro::Task<bool> isEnabled();
    // Writes (replacing) or removes the entry. Like the Windows tool, a failure is not raised:
    // it is one line on standard error, and the next start reads the truth.
    QCoro::Task<> setEnabled(bool enabled);

private:
    QString _executable;
};

} // namespace zandivo

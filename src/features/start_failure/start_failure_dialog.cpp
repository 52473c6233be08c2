/*
 * Shows a modal critical box with the reason in its text and the advice beneath it, blocking in
 * exec() until the user closes it.
 */
#include "features/start_failure/start_failure_dialog.h"

#include <QGuiApplication>
#include <QMessageBox>

namespace zandivo {

void showStartFailureDialog(const QString& reason, const QString& advice) {
    const QString platform = QGuiApplication::platformName();
    if (platform == u"offscreen" || platform == u"minimal")
        return;
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Zandivo"),
                    QStringLiteral("Zandivo could not start: ") + reason, QMessageBox::Ok);
    box.setInformativeText(advice);
    box.exec();
}

} // namespace zandivo

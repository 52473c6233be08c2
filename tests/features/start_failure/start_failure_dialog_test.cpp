/*
 * Shows that showStartFailureDialog blocks in a modal message box until the user presses OK. The
 * box shows the program's name as title, the reason after a fixed sentence, the advice as
 * informative text, and a critical icon.
 */
#include "features/start_failure/start_failure_dialog.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gmock/gmock.h>

namespace zandivo {
namespace {

// The box is modal: it is looked at from the event loop it runs, then closed as a user would.
TEST(StartFailureDialog, ShowsTheReasonUntilTheUserClosesIt) {
    QString title;
    QString text;
    QString advice;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible())
            return;
        watcher.stop();
        title = box->windowTitle();
        text = box->text();
        advice = box->informativeText();
        icon = box->icon();
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    });
    // Polls every 20 ms from inside the dialog's own event loop, and stops itself after reading
    // the box, so OK is clicked only once.
    watcher.start(20);

    showStartFailureDialog("Cannot read /home/ann/store.dat: Permission denied",
                           "Check that this folder can be read and written.");

    EXPECT_EQ(title, "Zandivo");
    EXPECT_EQ(text, "Zandivo could not start: Cannot read /home/ann/store.dat: Permission denied");
    EXPECT_EQ(advice, "Check that this folder can be read and written.");
    EXPECT_EQ(icon, QMessageBox::Critical);
}

} // namespace
} // namespace zandivo

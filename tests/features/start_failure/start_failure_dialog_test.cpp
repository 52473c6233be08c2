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
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible())
            return;
        watcher.stop();
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    });
    watcher.start(20);

    showStartFailureDialog("Failure on CryptUnprotectData() (error 13)");

    EXPECT_EQ(title, "Zandivo");
    EXPECT_EQ(text, "Zandivo could not start: Failure on CryptUnprotectData() (error 13)");
    EXPECT_EQ(icon, QMessageBox::Critical);
}

} // namespace
} // namespace zandivo

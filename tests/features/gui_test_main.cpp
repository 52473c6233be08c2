#include "base/logging.h"
#include "support/test_home.h"
#include "support/xvfb.h"

#include <QApplication>
#include <gmock/gmock.h>

// Like the common test main, with a QApplication on a private X server: windows, QML and the
// tray need one.
int main(int argc, char** argv) {
    zandivo::test::TestHome home;
    zandivo::test::Xvfb::shared();
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    zandivo::installDiagnosticsHandler();
    QApplication::setQuitOnLastWindowClosed(false);
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}

#include "base/logging.h"
#include "support/test_home.h"

#include <QCoreApplication>
#include <gmock/gmock.h>

// One temporary HOME per test process, created before Qt reads any environment,
// and one Qt event loop for the coroutines under test (test::waitFor runs it).
int main(int argc, char** argv) {
    zandivo::test::TestHome home;
    QCoreApplication app(argc, argv);
    zandivo::installDiagnosticsHandler();
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}

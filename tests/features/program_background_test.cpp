// The real program started at login (--background) under a private X server with a window
// manager and no tray: the window, and the QML behind it, come only when asked for.
#include "platform/linux/window_manager.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/listening_port.h"
#include "support/window_search.h"
#include "support/xvfb.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <gmock/gmock.h>

namespace zandivo {
namespace {

using namespace std::chrono_literals;
using test::eventually;

// Whether the process has the window style's QML plugin loaded, which only building the window
// does.
bool loadedQml(qint64 pid) {
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("materialstyleplugin");
}

class ProgramBackgroundTest : public testing::Test {
protected:
    void SetUp() override {
        test::Xvfb::shared();
        environment = QProcessEnvironment::systemEnvironment();
        windowManager = test::startWindowManager();
        environment.insert("QT_QPA_PLATFORM", "xcb");
        // No avahi-daemon can answer: advertising fails at once and the start goes on.
        environment.insert("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket");
    }
    void TearDown() override {
        program.terminate();
        program.waitForFinished(10000);
    }

    void start(const QStringList& arguments) {
        program.setProcessEnvironment(environment);
        program.start(ZANDIVO_PROGRAM, arguments);
        ASSERT_TRUE(eventually(
            [&] {
                return test::listeningPort(static_cast<pid_t>(program.processId())).has_value();
            },
            10s))
            << program.readAllStandardError().toStdString();
    }

    // The program's visible top-level windows titled Zandivo.
    QStringList shownWindows() {
        return test::findWindows({"--onlyvisible", "--pid", QString::number(program.processId()),
                                  "--name", "^Zandivo$"});
    }

    bool windowShown() { return !shownWindows().isEmpty(); }

    QProcessEnvironment environment;
    std::unique_ptr<test::ChildProcess> windowManager;
    QProcess program;
};

TEST_F(ProgramBackgroundTest, StartsWithoutAWindowAndBuildsItWhenLaunchedAgain) {
    start({"--background"});
    QTest::qWait(1000);
    EXPECT_FALSE(windowShown());
    EXPECT_FALSE(loadedQml(program.processId()));

    QProcess again;
    again.setProcessEnvironment(environment);
    again.start(ZANDIVO_PROGRAM, {});
    ASSERT_TRUE(again.waitForFinished(10000));
    EXPECT_EQ(again.exitCode(), 0);
    EXPECT_TRUE(eventually([&] { return windowShown(); }, 10s));
    EXPECT_TRUE(loadedQml(program.processId()));
}

TEST_F(ProgramBackgroundTest, ANormalStartShowsTheWindowAtOnceWithTheProgramsIcon) {
    start({});
    ASSERT_TRUE(eventually([&] { return windowShown(); }, 10s));
    QProcess icon;
    icon.start("xprop", {"-id", shownWindows().value(0), "_NET_WM_ICON"});
    ASSERT_TRUE(icon.waitForFinished(10000));
    // The title bar's icon: width, height, then the pixels.
    EXPECT_THAT(icon.readAllStandardOutput().toStdString(),
                testing::HasSubstr("_NET_WM_ICON(CARDINAL) = "));
}

// A failed start is said where a person looks, and the program waits until it has been read
// (the box itself: start_failure_dialog_test).
TEST_F(ProgramBackgroundTest, AFailedStartShowsAMessageBoxEvenInTheBackground) {
    const QString store = environment.value("XDG_DATA_HOME") + "/Zandivo/Zandivo/store.dat";
    QDir().mkpath(QFileInfo(store).absolutePath());
    QFile file(store);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a protected file");
    file.close();

    program.setProcessEnvironment(environment);
    program.start(ZANDIVO_PROGRAM, {"--background"});
    ASSERT_TRUE(eventually([&] { return windowShown(); }, 10s))
        << program.readAllStandardError().toStdString();
    // The box waits for the user, or for the session to end the program.
    EXPECT_FALSE(program.waitForFinished(1000));
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(10000)) << program.readAllStandardError().toStdString();
    EXPECT_EQ(program.exitCode(), 1);
    EXPECT_TRUE(QFileInfo::exists(store + ".corrupt"));
}

} // namespace
} // namespace zandivo

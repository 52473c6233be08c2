/*
 * Runs the real program under a private X server and drives it from outside, as a user and a phone
 * would. The port comes from ss, and the PIN is worked out from the certificate the program
 * presents. The phone tool connects with that PIN and is approved by Alt+A in the program's
 * window. Each test then ends the program, by the tray menu's Quit or by SIGTERM, and checks for
 * an orderly end. startTrayHost, when used, comes before startProgram, and startProgram before
 * connectPhone, which needs port.
 */
#include "core/security/pin_manager.h"
#include "support/child_process.h"
#include "support/test_home.h"
#include "support/tray_host.h"
#include "support/window_search.h"
#include "support/xvfb.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QRegularExpression>
#include <QSslSocket>
#include <QTest>
#include <gmock/gmock.h>

namespace zandivo {
namespace {

// Polls the condition while Qt processes events, and gives up after 10 seconds.
bool eventually(const std::function<bool()>& condition) {
    return QTest::qWaitFor(condition, 10000);
}

// The listening port of process `pid`, 0 while it has none.
quint16 listeningPort(qint64 pid) {
    QProcess ss;
    // -H drops the header, and -t -l -n -p list listening TCP sockets with numeric ports and their
    // owning processes.
    ss.start("ss", {"-Htlnp"});
    ss.waitForFinished();
    // Digits after a colon and before a space are the local port, because the peer column of a
    // listening socket ends in *. The comma after the pid keeps pid 12 from matching a line of pid
    // 123.
    const QRegularExpression line(QStringLiteral(R"(:(\d+)\s.*pid=%1,)").arg(pid));
    const auto match = line.match(QString::fromUtf8(ss.readAllStandardOutput()));
    // With no matching line, as before the program listens, the result is 0, which is what the
    // caller polls on.
    return match.hasMatch() ? match.captured(1).toUShort() : 0;
}

bool acceptsConnections(quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    return socket.waitForConnected(2000);
}

// The PIN the program shows, worked out as a phone would from the certificate it presents.
QString pinOf(quint16 port) {
    QSslSocket socket;
    // Only the certificate's bytes are wanted, so verification is turned off to let the handshake
    // finish whatever the certificate's chain.
    socket.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    // An empty PIN on failure makes the size check in connectPhone fail.
    if (!socket.waitForEncrypted(10000))
        return {};
    const auto fingerprint =
        QCryptographicHash::hash(socket.peerCertificate().toDer(), QCryptographicHash::Sha256);
    return QString::fromStdString(PinManager::pinFromFingerprint(fingerprint));
}

// The real program under a private X server, with an approved phone (tools/phone) connected.
class ProgramShutdownTest : public testing::Test {
protected:
    // One X server serves the whole test program; only tests that call startTrayHost get a tray.
    void SetUp() override { test::Xvfb::shared(); }

    void startTrayHost() { trayHost = test::startTrayHost(); }

    void startProgram() {
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "xcb");
        program.setProcessEnvironment(environment);
        program.start(ZANDIVO_PROGRAM, {});
        ASSERT_TRUE(program.waitForStarted());
        ASSERT_TRUE(eventually([&] { return (port = listeningPort(program.processId())) != 0; }));
    }

    void connectPhone() {
        const QString pin = pinOf(port);
        ASSERT_EQ(pin.size(), 6);
        phone.start("python3", {ZANDIVO_PHONE, QStringLiteral("127.0.0.1:%1").arg(port), "--pin",
                                pin, "--name", "Den", "--stay", "--state",
                                home.path().c_str() + QStringLiteral("/phone.json")});
        QByteArray said;
        // Standard error is gathered across polls, so the phrase is found even if it arrives in
        // pieces.
        ASSERT_TRUE(eventually([&] {
            said += phone.readAllStandardError();
            return said.contains("waiting for the PC to allow this phone");
        }));
        // The phone must already be waiting, or there is no request for Alt+A to allow.
        allowInTheWindow();
        ASSERT_TRUE(eventually([&] { return phone.readAllStandardOutput().contains("approved"); }));
    }

    // As the user at the PC: the program's window gets the keyboard, then Alt+A.
    void allowInTheWindow() {
        const QStringList windows =
            test::findWindows({"--sync", "--onlyvisible", "--pid",
                               QString::number(program.processId()), "--name", "^Zandivo$"});
        ASSERT_FALSE(windows.isEmpty());
        const QString& window = windows.first();
        // --sync waits until the focus has moved, so the key press below reaches this window.
        ASSERT_EQ(QProcess::execute("xdotool", {"windowfocus", "--sync", window}), 0);
        ASSERT_EQ(QProcess::execute("xdotool", {"key", "alt+a"}), 0);
    }

    // Clicks the tray icon (the program's smallest window) and picks the menu's last item.
    void quitFromTrayMenu() {
        for (const auto& id : test::findWindows({"--onlyvisible", "--classname", "zandivo"})) {
            QProcess geometry;
            geometry.start("xdotool", {"getwindowgeometry", "--shell", id});
            geometry.waitForFinished();
            QMap<QString, int> values;
            for (const auto& line : QString::fromUtf8(geometry.readAllStandardOutput())
                                        .split('\n', Qt::SkipEmptyParts))
                values[line.section('=', 0, 0)] = line.section('=', 1).toInt();
            // Wider windows, such as the main window, are not the icon.
            if (values["WIDTH"] > 64)
                continue;
            // Clicks the icon's centre: X=100 with WIDTH=24 gives 112.
            QProcess::execute("xdotool",
                              {"mousemove", QString::number(values["X"] + values["WIDTH"] / 2),
                               QString::number(values["Y"] + values["HEIGHT"] / 2), "click", "1"});
            QTest::qWait(1000);
            QProcess::execute("xdotool", {"key", "Up", "Return"});
            return;
        }
        FAIL() << "no tray icon window";
    }

    void expectOrderlyEnd() {
        ASSERT_TRUE(program.waitForFinished(10000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0);
        // The phone tool must exit within 5 seconds and report that the program closed the
        // connection. The port must then refuse connections.
        EXPECT_TRUE(phone.waitForFinished(5000));
        EXPECT_THAT(phone.readAllStandardError().toStdString(),
                    testing::HasSubstr("the PC closed the connection"));
        EXPECT_FALSE(acceptsConnections(port));
    }

    test::TestHome home;
    std::unique_ptr<test::ChildProcess> trayHost;
    QProcess program;
    QProcess phone;
    quint16 port = 0;
};

TEST_F(ProgramShutdownTest, QuitInTheTrayMenuDropsPhonesClosesTheListenerAndExits) {
    startTrayHost();
    startProgram();
    connectPhone();
    quitFromTrayMenu();
    expectOrderlyEnd();
}

TEST_F(ProgramShutdownTest, SigtermRunsTheSameShutdown) {
    startTrayHost();
    startProgram();
    connectPhone();
    // SIGTERM; unlike kill() with the process ID, nothing at all once the program has ended.
    program.terminate();
    expectOrderlyEnd();
}

TEST_F(ProgramShutdownTest, WithoutASystemTrayItSaysSoAndKeepsServing) {
    startProgram();
    connectPhone();
    // Gives the program's standard error time to arrive before it is read.
    QTest::qWait(500);
    const auto lines = QString::fromUtf8(program.readAllStandardError()).split('\n');
    // The message must appear exactly once, as a whole line, while the phone above still got
    // connected and approved.
    EXPECT_EQ(
        lines.count("No system tray available: Zandivo runs without a tray icon until one starts"),
        1);
    program.terminate();
    expectOrderlyEnd();
}

} // namespace
} // namespace zandivo

// Start at login and the firewall rule on Linux: the XDG autostart entry in the temporary
// HOME, firewall-cmd as a script on a PATH the test controls.
#include "base/error.h"
#include "core/startup/linux/firewalld_port.h"
#include "core/startup/linux/xdg_autostart_entry.h"
#include "core/startup/qprocess_runner.h"
#include "core/startup/recording_process_runner.h"
#include "core/startup/startup_manager.h"
#include "platform/app_paths.h"
#include "support/scoped_environment.h"
#include "support/stderr_capture.h"
#include "support/wait_for.h"

#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <gmock/gmock.h>

namespace zandivo {
namespace {

using test::RecordingProcessRunner;
using test::ScopedEnvironment;

// Answers "(missing)" for a file that cannot be opened, so a failed comparison shows that the file
// is absent rather than an empty string.
QString readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll())
                                          : QString("(missing)");
}

// Creates the parent folders first. A failing ASSERT here leaves only this helper, not the calling
// test. The owner execute bit lets the kernel run the script through its shebang line.
void writeExecutable(const QString& path, const QString& script) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(script.toUtf8());
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// The expected entry text. `exec` arrives already quoted, and the entry always starts the program
// with --background.
QString entryFor(const QString& exec) {
    return "[Desktop Entry]\nType=Application\nName=Zandivo\nExec=" + exec + " --background\n";
}

TEST(XdgAutostartEntry, LivesInTheXdgConfigFolder) {
    {
        // The inner block restores XDG_CONFIG_HOME when it ends. std::nullopt then unsets the
        // variable, so the path falls back to .config under HOME.
        const ScopedEnvironment configHome("XDG_CONFIG_HOME",
                                           QDir::home().filePath("elsewhere").toStdString());
        EXPECT_EQ(XdgAutostartEntry::path(),
                  QDir::home().filePath("elsewhere/autostart/zandivo.desktop"));
    }
    const ScopedEnvironment unset("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(XdgAutostartEntry::path(),
              QDir::home().filePath(".config/autostart/zandivo.desktop"));
}

TEST(XdgAutostartEntry, EnablingWritesTheEntryAndDisablingRemovesIt) {
    // The path has a space, so the Exec line must quote it.
    XdgAutostartEntry entry("/opt/Zandivo App/zandivo");
    EXPECT_FALSE(test::waitFor(entry.isEnabled()));

    test::waitFor(entry.setEnabled(true));
    EXPECT_EQ(readFile(XdgAutostartEntry::path()), entryFor("\"/opt/Zandivo App/zandivo\""));
    EXPECT_TRUE(test::waitFor(entry.isEnabled()));

    // Another copy of the program takes the entry over.
    test::waitFor(XdgAutostartEntry("/usr/local/bin/zandivo").setEnabled(true));
    EXPECT_EQ(readFile(XdgAutostartEntry::path()), entryFor("\"/usr/local/bin/zandivo\""));

    test::waitFor(entry.setEnabled(false));
    EXPECT_FALSE(QFileInfo::exists(XdgAutostartEntry::path()));
    EXPECT_FALSE(test::waitFor(entry.isEnabled()));
    // Disabling when no entry exists completes without raising and leaves the entry disabled.
    test::waitFor(entry.setEnabled(false));
    EXPECT_FALSE(test::waitFor(entry.isEnabled()));
}

TEST(XdgAutostartEntry, AnyEntryOfThatNameCountsAsEnabled) {
    // The file holds an Exec for a different executable, yet isEnabled still answers true. The
    // disable afterwards removes this foreign entry.
    QDir().mkpath(QFileInfo(XdgAutostartEntry::path()).absolutePath());
    QFile other(XdgAutostartEntry::path());
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("[Desktop Entry]\nExec=/old/place/zandivo\n");
    other.close();

    EXPECT_TRUE(test::waitFor(XdgAutostartEntry("/opt/zandivo").isEnabled()));
    test::waitFor(XdgAutostartEntry("/opt/zandivo").setEnabled(false));
}

TEST(XdgAutostartEntry, QuotesTheExecutableByTheDesktopEntryRules) {
    struct Case {
        QString executable;
        QString exec;
    };
    const Case cases[] = {
        {"/usr/bin/zandivo", R"("/usr/bin/zandivo")"},
        {"/opt/My Apps/zandivo", R"("/opt/My Apps/zandivo")"},
        // Inside the quotes ", `, $ and \ take a backslash, which the string rules then double.
        {R"(/opt/"q"/zandivo)", R"("/opt/\\"q\\"/zandivo")"},
        {"/opt/$HOME/`x`/zandivo", R"("/opt/\\$HOME/\\`x\\`/zandivo")"},
        {R"(/opt/back\slash/zandivo)", R"("/opt/back\\\\slash/zandivo")"},
        {"/opt/100%/zandivo", R"("/opt/100%%/zandivo")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.executable.toStdString());
        test::waitFor(XdgAutostartEntry(c.executable).setEnabled(true));
        EXPECT_EQ(readFile(XdgAutostartEntry::path()), entryFor(c.exec));
    }
    // Any entry of that name counts as the program's own, so an empty executable is enough to
    // remove whatever the last case wrote.
    test::waitFor(XdgAutostartEntry("").setEnabled(false));
}

// GLib's launcher runs the entry as a session would at login. (It refuses entries whose
// Exec holds "%%", so the percent sign is checked above only.)
TEST(XdgAutostartEntry, TheDesktopsLauncherRunsTheExecutableFromTheEntry) {
    const QString marker = QDir::home().filePath("launched");
    // The folder name holds a quote, a dollar sign, backticks and a backslash, so every escape
    // rule must hold for the launcher to find the file.
    const QString executable = QDir::home().filePath(R"(My "Apps" $HOME `x` back\slash/zandivo)");
    // The script writes its argument count followed by its arguments. "1 --background" proves the
    // path was not split and that only one argument arrived.
    writeExecutable(executable, "#!/bin/sh\necho \"$#\" \"$@\" > '" + marker + "'\n");
    XdgAutostartEntry entry(executable);
    test::waitFor(entry.setEnabled(true));

    QProcess launcher;
    launcher.start("gio", {"launch", XdgAutostartEntry::path()});
    ASSERT_TRUE(launcher.waitForFinished(30'000));
    EXPECT_EQ(launcher.exitCode(), 0) << launcher.readAllStandardError().toStdString();
    // gio may return before the launched program has written anything, so the marker is polled for
    // up to 10 seconds.
    const QDeadlineTimer deadline(10'000);
    while (!QFileInfo::exists(marker) && !deadline.hasExpired())
        QThread::msleep(20);
    // At login only the tray icon comes up.
    EXPECT_EQ(readFile(marker), "1 --background\n");
    test::waitFor(entry.setEnabled(false));
}

TEST(XdgAutostartEntry, AFailedWriteIsReportedOnStandardErrorNotRaised) {
    // A file where the autostart folder should be: the entry cannot be written.
    const QString folder = QFileInfo(XdgAutostartEntry::path()).absolutePath();
    // A plain file is created where the autostart folder belongs, so the folder, and therefore the
    // entry, cannot be made.
    QDir().mkpath(QFileInfo(folder).absolutePath());
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    test::StderrCapture captured;
    test::waitFor(XdgAutostartEntry("/opt/zandivo").setEnabled(true));
    const std::vector<std::string> lines = captured.lines();

    // setEnabled completes without throwing and writes exactly one line to stderr, which names the
    // entry's path.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0],
                testing::StartsWith("Start at login: " + XdgAutostartEntry::path().toStdString()));
    EXPECT_FALSE(test::waitFor(XdgAutostartEntry("/opt/zandivo").isEnabled()));
    // Removes the blocking file so the autostart folder can be made again.
    QFile::remove(folder);
}

class FirewalldPortTest : public testing::Test {
protected:
    // A firewall-cmd that records its arguments, a call a line, and exits with `exitCode`,
    // alone on the PATH.
    void installTool(int exitCode) {
        // Each call appends its "$*" as one line to the record, then exits with the chosen code.
        // %1 and %2 are filled in by the two arg() calls.
        writeExecutable(
            _toolFolder + "/firewall-cmd",
            QString("#!/bin/sh\necho \"$*\" >> '%1'\nexit %2\n").arg(_recorded).arg(exitCode));
    }

    const QString _toolFolder = QDir::home().filePath("tools");
    const QString _recorded = QDir::home().filePath("firewall-cmd-arguments");
    // This member is initialised after _toolFolder because of the declaration order, which it
    // needs since it reads that path. While the fixture lives, PATH holds only the tools folder.
    const ScopedEnvironment _path{"PATH", _toolFolder.toStdString()};
};

TEST_F(FirewalldPortTest, WithoutFirewallCmdThereIsNoRuleAndNothingRuns) {
    RecordingProcessRunner runner;

    // No firewall-cmd is on PATH, so ensure answers false without running anything through the
    // runner.
    EXPECT_FALSE(test::waitFor(FirewalldPort(runner).ensure(8443)));
    EXPECT_TRUE(runner.calls.empty());
}

// The runtime rule opens the port now, the permanent one keeps it open across a firewalld
// reload; a refusal is a failure with a reason the user can act on.
TEST_F(FirewalldPortTest, OpensThePortForNowAndAfterReloadsOrSaysWhyNot) {
    QProcessRunner runner;
    FirewalldPort firewall(runner);
    struct Case {
        int exitCode;
        std::optional<std::string> failure;
        const char* calls;
    };
    // Exit 0 leads to both the runtime call and the permanent call. Code 252 is reported as
    // firewalld not running, and any other code is reported with the command and that code. Both
    // failures stop before the permanent call.
    const Case cases[] = {
        {0, std::nullopt, "--add-port=50123/tcp\n--permanent --add-port=50123/tcp\n"},
        {252, "firewalld is not running", "--add-port=50123/tcp\n"},
        {1, "firewall-cmd --add-port=50123/tcp exited with code 1", "--add-port=50123/tcp\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.exitCode);
        installTool(c.exitCode);
        // The same FirewalldPort is reused across cases. Clearing the record lets each case see
        // only its own calls.
        QFile::remove(_recorded);

        std::optional<std::string> failure;
        try {
            // A failing case throws out of waitFor before the EXPECT is evaluated, so only the
            // successful case checks the true answer.
            EXPECT_TRUE(test::waitFor(firewall.ensure(50123)));
        } catch (const Error& e) {
            failure = e.what();
        }
        EXPECT_EQ(failure, c.failure);
        EXPECT_EQ(readFile(_recorded), c.calls);
    }
}

TEST_F(FirewalldPortTest, StartupManagerUsesTheAutostartEntryAndFirewalld) {
    StartupManager manager;
    EXPECT_FALSE(test::waitFor(manager.isEnabled()));
    // The tools folder is still empty here, so no rule can be made yet.
    EXPECT_FALSE(test::waitFor(manager.ensureFirewallRule(8443)));

    test::waitFor(manager.setEnabled(true));
    // The manager builds its entry from the running binary's path, quoted just as
    // XdgAutostartEntry quotes any other path.
    const QString running = QString::fromStdString(platform::executablePath().string());
    EXPECT_EQ(readFile(XdgAutostartEntry::path()), entryFor("\"" + running + "\""));
    EXPECT_TRUE(test::waitFor(manager.isEnabled()));
    test::waitFor(manager.setEnabled(false));
    EXPECT_FALSE(test::waitFor(manager.isEnabled()));

    // Once firewall-cmd exists, the same manager finds it without being rebuilt.
    installTool(0);
    EXPECT_TRUE(test::waitFor(manager.ensureFirewallRule(8443)));
    EXPECT_EQ(readFile(_recorded), "--add-port=8443/tcp\n--permanent --add-port=8443/tcp\n");
}

} // namespace
} // namespace zandivo

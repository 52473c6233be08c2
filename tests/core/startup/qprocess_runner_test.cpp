/*
 * Tests the real process runner by running small `sh` scripts and checking what it answers. It
 * checks the exit code, that each argument reaches the tool whole, that the environment and
 * working directory are inherited, that the event loop keeps running during a run, and that a tool
 * that cannot start raises an Error. Each call through exitCodeOf builds a fresh runner and blocks
 * in test::waitFor until the run's task yields its exit code.
 */
#include "base/error.h"
#include "core/startup/qprocess_runner.h"
#include "support/scoped_environment.h"
#include "support/wait_for.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QTimer>
#include <chrono>
#include <gmock/gmock.h>

namespace zandivo {
namespace {

using namespace std::chrono_literals;

int exitCodeOf(const QString& script, const QStringList& arguments = {}) {
    QProcessRunner runner;
    // The extra "sh" after the script becomes $0, so the caller's arguments start at $1. Without
    // it the first argument would be swallowed as the script's name.
    return test::waitFor(runner.run("sh", QStringList{"-c", script, "sh"} + arguments));
}

TEST(QProcessRunner, AnswersTheToolsExitCode) {
    struct Case {
        const char* name;
        QString script;
        int exitCode;
    };
    // "cat" returns only once standard input ends, so that case would hang if the tool's input
    // stayed open. The two 1,000,000-byte writes are far larger than a pipe buffer, so the tool
    // would block unless the runner drains or discards both stdout and stderr. A shell that sends
    // itself SIGSEGV has no exit code of its own, and the runner is expected to answer -1 for it.
    const Case cases[] = {
        {"success", "exit 0", 0},
        {"failure", "exit 3", 3},
        {"reading standard input gets its end at once", "cat; exit 5", 5},
        {"a full pipe of output does not block the tool",
         "head -c 1000000 /dev/zero; head -c 1000000 /dev/zero >&2; exit 6", 6},
        {"a crash counts as a failure", "kill -SEGV $$", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(exitCodeOf(c.script), c.exitCode);
    }
}

TEST(QProcessRunner, EachArgumentArrivesWholeWithoutAShell) {
    const QString received = QDir::home().filePath("received");
    // Each of these would change under a second shell parse: the spaces and quotes would split or
    // vanish, $HOME would expand, and the empty string and the tab would disappear.
    const QStringList arguments{"C:\\Program Files\\Zandivo App\\Zandivo.exe", "say \"hi\"",
                                "$HOME", "", "a\tb"};

    // The received path is $1, so the loop writes it first and then every other argument, each
    // followed by "|". For example, the empty argument shows up as "||".
    EXPECT_EQ(exitCodeOf(R"(for a in "$@"; do printf '%s|' "$a"; done > "$1")",
                         QStringList{received} + arguments),
              0);

    QFile file(received);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()), received + "|" + arguments.join('|') + "|");
}

TEST(QProcessRunner, TheToolInheritsTheEnvironmentAndTheWorkingDirectory) {
    const test::ScopedEnvironment variable("ZANDIVO_RUNNER_PROBE", "inherited");

    EXPECT_EQ(
        exitCodeOf(R"sh(test "$ZANDIVO_RUNNER_PROBE" = inherited && test "$(pwd -P)" = "$1")sh",
                   {QDir::current().canonicalPath()}),
        0);
}

TEST(QProcessRunner, TheEventLoopGoesOnWhileTheToolRuns) {
    QProcessRunner runner;
    bool finished = false;
    bool timerFiredWhileRunning = false;
    // The timer is due after 50 ms while `sleep` runs for 500 ms. It sets the flag only if it
    // fires before `finished` is set, which proves the event loop ran during the await.
    QTimer::singleShot(50ms, [&] { timerFiredWhileRunning = !finished; });
    auto run = [&]() -> QCoro::Task<int> {
        const int exitCode = co_await runner.run("sleep", {"0.5"});
        finished = true;
        co_return exitCode;
    };

    EXPECT_EQ(test::waitFor(run()), 0);
    EXPECT_TRUE(timerFiredWhileRunning);
}

TEST(QProcessRunner, AToolThatCannotStartFailsWithTheStartError) {
    QProcessRunner runner;
    const auto startError = testing::ThrowsMessage<Error>(testing::HasSubstr("No such file"));

    // Both a path that does not exist and a bare name that is not on PATH must surface the
    // operating system's start error.
    EXPECT_THAT([&] { test::waitFor(runner.run("/nonexistent/tool", {})); }, startError);
    EXPECT_THAT([&] { test::waitFor(runner.run("zandivo-no-such-tool", {})); }, startError);
}

} // namespace
} // namespace zandivo

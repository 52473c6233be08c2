// The exact reg and netsh command lines of start at login and the firewall rule, checked on
// every platform through a recording runner.
#include "base/error.h"
#include "core/startup/qprocess_runner.h"
#include "core/startup/recording_process_runner.h"
#include "core/startup/windows/netsh_firewall_rule.h"
#include "core/startup/windows/registry_run_value.h"
#include "support/stderr_capture.h"
#include "support/wait_for.h"

#include <QCoro/QCoroTask>
#include <gmock/gmock.h>

namespace zandivo {
namespace {

using test::RecordingProcessRunner;
using testing::ElementsAre;

// The same strings that the code under test must pass; the tests compare whole argument lists with
// ElementsAre.
const QString runKey = R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Run)";
const QString executable = R"(C:\Program Files\Zandivo App\Zandivo.exe)";
const QString reg = R"(C:\Windows\System32\reg.exe)";
const QString netsh = R"(C:\Windows\System32\netsh.exe)";

TEST(RegistryRunValue, QueriesTheValueAndIsEnabledOnlyOnExitCodeZero) {
    // Only exit code 0 means the value exists. Both 1 and 2 read as disabled, and each answer
    // comes from exactly one query call.
    for (const auto& [exitCode, enabled] : {std::pair{0, true}, {1, false}, {2, false}}) {
        SCOPED_TRACE(exitCode);
        RecordingProcessRunner runner(exitCode);
        RegistryRunValue value(runner, reg, executable);

        EXPECT_EQ(test::waitFor(value.isEnabled()), enabled);

        ASSERT_EQ(runner.calls.size(), 1u);
        EXPECT_EQ(runner.calls[0].program, reg);
        EXPECT_THAT(runner.calls[0].arguments, ElementsAre("query", runKey, "/v", "Zandivo"));
    }
}

// Unquoted, "C:\Program Files\Zandivo App\Zandivo.exe" would also read as C:\Program with
// arguments.
TEST(RegistryRunValue, EnablingAddsTheQuotedExecutablePathInBackgroundWhateverRegAnswers) {
    // The runner answers 1, yet setEnabled completes without throwing. The single add call carries
    // /f so reg overwrites the value without asking.
    RecordingProcessRunner runner(1);
    RegistryRunValue value(runner, reg, executable);

    test::waitFor(value.setEnabled(true));

    ASSERT_EQ(runner.calls.size(), 1u);
    EXPECT_EQ(runner.calls[0].program, reg);
    EXPECT_THAT(runner.calls[0].arguments,
                ElementsAre("add", runKey, "/v", "Zandivo", "/t", "REG_SZ", "/d",
                            R"("C:\Program Files\Zandivo App\Zandivo.exe" --background)", "/f"));
}

TEST(RegistryRunValue, DisablingDeletesTheValueWhateverRegAnswers) {
    // Deleting a missing value answers 1 here as well, and disabling still makes exactly one
    // delete call and does not throw.
    RecordingProcessRunner runner(1);
    RegistryRunValue value(runner, reg, executable);

    test::waitFor(value.setEnabled(false));

    ASSERT_EQ(runner.calls.size(), 1u);
    EXPECT_EQ(runner.calls[0].program, reg);
    EXPECT_THAT(runner.calls[0].arguments, ElementsAre("delete", runKey, "/v", "Zandivo", "/f"));
}

// The rule is the installer's, made for the program: its existence is asked, whatever the port.
TEST(NetshFirewallRule, AsksWhetherTheInboundRuleExistsAndSaysSoWhenItDoesNot) {
    for (const auto& [exitCode, exists] : {std::pair{0, true}, {1, false}}) {
        SCOPED_TRACE(exitCode);
        RecordingProcessRunner runner(exitCode);
        NetshFirewallRule rule(runner, netsh);
        test::StderrCapture stderrLines;

        // The port 50123 appears nowhere in netsh's arguments. ensure only reports whether the
        // rule named "Zandivo" exists for inbound traffic.
        EXPECT_EQ(test::waitFor(rule.ensure(50123)), exists);

        ASSERT_EQ(runner.calls.size(), 1u);
        EXPECT_EQ(runner.calls[0].program, netsh);
        EXPECT_THAT(runner.calls[0].arguments, ElementsAre("advfirewall", "firewall", "show",
                                                           "rule", "name=Zandivo", "dir=in"));
        // A missing rule is not an error. ensure answers false and writes one warning line to
        // stderr, and an existing rule writes nothing.
        if (exists)
            EXPECT_THAT(stderrLines.lines(), testing::IsEmpty());
        else
            EXPECT_THAT(stderrLines.lines(),
                        ElementsAre("Windows Firewall has no inbound rule \"Zandivo\": phones on "
                                    "the network may not reach Zandivo (the installer adds the "
                                    "rule)"));
    }
}

// Windows' tool paths name nothing here, so the real runner cannot start them.
TEST(WindowsTools, AToolThatCannotStartEndsTheCallWithTheStartError) {
    QProcessRunner runner;
    RegistryRunValue value(runner, reg, executable);
    NetshFirewallRule rule(runner, netsh);

    // On Linux these Windows paths do not exist, so each of the three operations must end its task
    // by throwing an Error with the start failure's text.
    const auto startError =
        testing::ThrowsMessage<Error>(testing::HasSubstr("No such file or directory"));
    EXPECT_THAT([&] { test::waitFor(value.isEnabled()); }, startError);
    EXPECT_THAT([&] { test::waitFor(value.setEnabled(true)); }, startError);
    EXPECT_THAT([&] { test::waitFor(rule.ensure(8443)); }, startError);
}

} // namespace
} // namespace zandivo

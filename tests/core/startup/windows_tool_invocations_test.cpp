// The exact reg and netsh command lines of start at login and the firewall rule, checked on
// every platform through a recording runner.
#include "base/error.h"
#include "core/startup/qprocess_runner.h"
#include "core/startup/recording_process_runner.h"
#include "core/startup/windows/netsh_firewall_rule.h"
#include "core/startup/windows/registry_run_value.h"
#include "support/scoped_environment.h"
#include "support/wait_for.h"

#include <QCoro/QCoroTask>
#include <gmock/gmock.h>

namespace zandivo {
namespace {

using test::RecordingProcessRunner;
using testing::ElementsAre;

const QString runKey = R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Run)";
const QString executable = R"(C:\Program Files\Zandivo App\Zandivo.exe)";

TEST(RegistryRunValue, QueriesTheValueAndIsEnabledOnlyOnExitCodeZero) {
    for (const auto& [exitCode, enabled] : {std::pair{0, true}, {1, false}, {2, false}}) {
        SCOPED_TRACE(exitCode);
        RecordingProcessRunner runner(exitCode);
        RegistryRunValue value(runner, executable);

        EXPECT_EQ(test::waitFor(value.isEnabled()), enabled);

        ASSERT_EQ(runner.calls.size(), 1u);
        EXPECT_EQ(runner.calls[0].program, "reg");
        EXPECT_THAT(runner.calls[0].arguments, ElementsAre("query", runKey, "/v", "Zandivo"));
    }
}

TEST(RegistryRunValue, EnablingAddsTheExecutablePathAsOneUnquotedArgumentWhateverRegAnswers) {
    RecordingProcessRunner runner(1);
    RegistryRunValue value(runner, executable);

    test::waitFor(value.setEnabled(true));

    ASSERT_EQ(runner.calls.size(), 1u);
    EXPECT_EQ(runner.calls[0].program, "reg");
    EXPECT_THAT(runner.calls[0].arguments, ElementsAre("add", runKey, "/v", "Zandivo", "/t",
                                                       "REG_SZ", "/d", executable, "/f"));
}

TEST(RegistryRunValue, DisablingDeletesTheValueWhateverRegAnswers) {
    RecordingProcessRunner runner(1);
    RegistryRunValue value(runner, executable);

    test::waitFor(value.setEnabled(false));

    ASSERT_EQ(runner.calls.size(), 1u);
    EXPECT_EQ(runner.calls[0].program, "reg");
    EXPECT_THAT(runner.calls[0].arguments, ElementsAre("delete", runKey, "/v", "Zandivo", "/f"));
}

TEST(NetshFirewallRule, AddsAnInboundTcpRuleWithThePortInPlainDecimal) {
    for (const quint16 port : {quint16{1}, quint16{80}, quint16{8443}, quint16{65535}}) {
        SCOPED_TRACE(port);
        RecordingProcessRunner runner(0);
        NetshFirewallRule rule(runner);

        EXPECT_TRUE(test::waitFor(rule.ensure(port)));

        ASSERT_EQ(runner.calls.size(), 1u);
        EXPECT_EQ(runner.calls[0].program, "netsh");
        EXPECT_THAT(runner.calls[0].arguments,
                    ElementsAre("advfirewall", "firewall", "add", "rule", "name=Zandivo", "dir=in",
                                "action=allow", "protocol=TCP",
                                "localport=" + QString::number(port)));
    }
}

TEST(NetshFirewallRule, ANonZeroExitCodeIsNoRule) {
    RecordingProcessRunner runner(1);
    NetshFirewallRule rule(runner);

    EXPECT_FALSE(test::waitFor(rule.ensure(50123)));
}

// With a PATH that holds neither tool, the real runner cannot start them.
TEST(WindowsTools, AToolThatCannotStartEndsTheCallWithTheStartError) {
    const test::ScopedEnvironment emptyPath("PATH", std::string(std::getenv("HOME")));
    QProcessRunner runner;
    RegistryRunValue value(runner, executable);
    NetshFirewallRule rule(runner);

    const auto startError =
        testing::ThrowsMessage<Error>(testing::HasSubstr("No such file or directory"));
    EXPECT_THAT([&] { test::waitFor(value.isEnabled()); }, startError);
    EXPECT_THAT([&] { test::waitFor(value.setEnabled(true)); }, startError);
    EXPECT_THAT([&] { test::waitFor(rule.ensure(8443)); }, startError);
}

} // namespace
} // namespace zandivo

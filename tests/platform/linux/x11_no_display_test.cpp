#include "core/commands/command_executor.h"
#include "core/commands/win_input.h"
#include "platform/key_injection.h"
#include "platform/window_system.h"

#include <cstdlib>
#include <gmock/gmock.h>
#include <optional>

// A headless machine: no X server to talk to. Nothing is injected, there is no foreground
// window, and every action command fails without bringing the program down.
namespace zandivo {
namespace {

class NoDisplay : public testing::TestWithParam<std::optional<std::string>> {
protected:
    void SetUp() override {
        if (GetParam())
            setenv("DISPLAY", GetParam()->c_str(), 1);
        else
            unsetenv("DISPLAY");
    }
};

TEST_P(NoDisplay, InjectsNothing) {
    EXPECT_FALSE(WinInput(platform::sendInput).sendKey(75, {16}));
}

TEST_P(NoDisplay, HasNoForegroundWindow) {
    EXPECT_EQ(platform::nativeWindowSystem().foreground(), 0u);
}

TEST_P(NoDisplay, ExecutorAnswersFailureForEveryAction) {
    const CommandExecutor executor;
    for (const auto& label : commandLabels) {
        const auto result = executor.execute(RemoteCommand(std::string(label.type)));
        if (label.type == "ping" || label.type == "unpair")
            EXPECT_EQ(result, CommandResult::success) << label.type;
        else
            EXPECT_EQ(result, CommandResult::failure()) << label.type;
    }
}

INSTANTIATE_TEST_SUITE_P(Headless, NoDisplay,
                         testing::Values(std::nullopt, std::optional<std::string>(":65431")),
                         [](const auto& info) {
                             return info.param ? "UnreachableServer" : "DisplayUnset";
                         });

} // namespace
} // namespace zandivo

/*
 * Tests CommandExecutor, which maps a RemoteCommand's type to one batch of key INPUT records for
 * an injected SendInput, or to a minimize or close of the foreground window through a
 * WindowSystem. RecordingSendInput captures each SendInput call as its count, record size and raw
 * block. FakeWindowSystem records window actions or throws a configured refusal. Expected blocks
 * are built with the native_records helpers and compared as hex text. Table-driven suites cover
 * every command type and its label, how the volume step becomes a number of taps, short insert
 * counts, a missing foreground window, refusals logged to standard error, and unknown types.
 */
#include "base/error.h"
#include "core/commands/command_executor.h"
#include "core/commands/native_records.h"
#include "support/recording_send_input.h"
#include "support/stderr_capture.h"

#include <cmath>
#include <gmock/gmock.h>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zandivo {
namespace {

using test::down;
using test::hexRecords;
using test::nativeBlock;
using test::repeat;
using test::up;

class FakeWindowSystem : public platform::WindowSystem {
public:
    // Nonzero by default so the window commands find a window; one test sets it to 0 to mean there
    // is none.
    platform::WindowHandle foregroundWindow = 0x2a00007;
    std::vector<std::pair<std::string, platform::WindowHandle>> actions;

    std::optional<Error> refusal; // thrown by both actions, as the system's refusal

    platform::WindowHandle foreground() override { return foregroundWindow; }
    // The refusal is checked before recording, so a refused action leaves actions empty, as the
    // refusal test expects.
    void minimize(platform::WindowHandle window) override {
        if (refusal)
            throw *refusal;
        actions.emplace_back("minimize", window);
    }
    void close(platform::WindowHandle window) override {
        if (refusal)
            throw *refusal;
        actions.emplace_back("close", window);
    }
};

class CommandExecutorTest : public testing::Test {
protected:
    test::RecordingSendInput sendInput;
    FakeWindowSystem windows;
    // Members are initialised in declaration order, so sendInput and windows exist before the
    // executor that refers to them.
    CommandExecutor executor{WinInput(sendInput.function()), windows};

    // Exactly one SendInput call carrying exactly these records.
    void expectOneBatch(const std::vector<test::ExpectedKey>& keys) {
        // ASSERT returns from the helper on a wrong call count, so front() is never reached on an
        // empty list.
        ASSERT_EQ(sendInput.calls.size(), 1u);
        const auto& call = sendInput.calls.front();
        EXPECT_EQ(call.count, keys.size());
        // 40 bytes per INPUT record, the layout that nativeBlock writes.
        EXPECT_EQ(call.recordSize, 40);
        // Compared as hex lines, one per record, so a failure points to the record and byte that
        // differ.
        EXPECT_EQ(hexRecords(call.block), hexRecords(nativeBlock(keys)));
    }
};

// The whole command table: each type, its label, and what reaches the system.
struct CommandCase {
    std::string type;
    std::string label;
    std::vector<test::ExpectedKey> keys; // one SendInput batch, or nothing when empty
    std::string windowAction;            // "minimize"/"close" on the foreground window, or ""
};
// Prints only the type, so a failing row is named in gtest output.
void PrintTo(const CommandCase& row, std::ostream* out) {
    *out << row.type;
}

// Flag 1 is the Windows extended-key bit and 3 adds the key-up bit 2; plainTap uses 0 and 2.
const auto extendedTap = [](std::uint16_t vk) { return std::vector{down(vk, 1), up(vk, 3)}; };
const auto plainTap = [](std::uint16_t vk) { return std::vector{down(vk, 0), up(vk, 2)}; };
// The modifier goes down first and comes up last, around the key's own press and release.
const auto withModifier = [](std::uint16_t modifier, std::uint16_t vk) {
    return std::vector{down(modifier, 0), down(vk, 0), up(vk, 2), up(modifier, 2)};
};

// Row order matters: HoldTheTableInOrder compares commandLabels with this table index by index,
// and the types are matched case-sensitively.
const std::vector<CommandCase> commandTable{
    {"togglePlayPause", "Play/Pause", extendedTap(179), ""},
    {"seekForward", "Seek Forward", extendedTap(39), ""},
    {"seekBackward", "Seek Backward", extendedTap(37), ""},
    {"volumeUp", "Volume Up", repeat(5, extendedTap(175)), ""},
    {"volumeDown", "Volume Down", repeat(5, extendedTap(174)), ""},
    {"closeFrontmostWindow", "Close Window", {}, "close"},
    {"minimizeFrontmostWindow", "Minimize Window", {}, "minimize"},
    {"toggleFullScreen", "Toggle Full Screen", plainTap(122), ""},
    {"toggleMute", "Toggle Mute", extendedTap(173), ""},
    {"nextTrack", "Next Track", extendedTap(176), ""},
    {"previousTrack", "Previous Track", extendedTap(177), ""},
    {"reload", "Reload", withModifier(17, 82), ""},
    {"ping", "Ping", {}, ""},
    {"unpair", "Unpair", {}, ""},
    {"ytPlayPause", "YT Play/Pause", plainTap(75), ""},
    {"ytSeekForward", "YT Seek Forward", plainTap(76), ""},
    {"ytSeekBackward", "YT Seek Backward", plainTap(74), ""},
    {"ytNextVideo", "YT Next Video", withModifier(16, 78), ""},
    {"ytPreviousVideo", "YT Previous Video", withModifier(16, 80), ""},
    {"ytVolumeUp", "YT Volume Up", extendedTap(38), ""},
    {"ytVolumeDown", "YT Volume Down", extendedTap(40), ""},
    {"ytMuteUnmute", "YT Mute/Unmute", plainTap(77), ""},
    {"ytFullscreen", "YT Fullscreen", plainTap(70), ""},
    {"ytmPlayPause", "YTM Play/Pause", plainTap(75), ""},
    {"ytmNextSong", "YTM Next Song", withModifier(16, 78), ""},
    {"ytmPreviousSong", "YTM Previous Song", withModifier(16, 80), ""},
    {"ytmVolumeUp", "YTM Volume Up", plainTap(187), ""},
    {"ytmVolumeDown", "YTM Volume Down", plainTap(189), ""},
    {"ytmLikeSong", "YTM Like", withModifier(16, 187), ""},
    {"ytmDislikeOrNext", "YTM Dislike/Next", withModifier(16, 189), ""},
    {"ytmMuteUnmute", "YTM Mute/Unmute", plainTap(77), ""},
    {"ytmFullscreen", "YTM Fullscreen", plainTap(70), ""},
    {"ytmToggleQueue", "YTM Toggle Queue", plainTap(81), ""},
    {"spPlayPause", "SP Play/Pause", extendedTap(179), ""},
    {"spNextTrack", "SP Next Track", extendedTap(176), ""},
    {"spPreviousTrack", "SP Previous Track", extendedTap(177), ""},
    {"spShuffle", "SP Shuffle", withModifier(17, 83), ""},
    {"spRepeat", "SP Repeat", withModifier(17, 82), ""},
    {"spMuteUnmute", "SP Mute/Unmute", extendedTap(173), ""},
    {"spLikeSong",
     "SP Like Song",
     {down(18, 0), down(16, 0), down(66, 0), up(66, 2), up(16, 2), up(18, 2)},
     ""},
    {"nfPlayPause", "NF Play/Pause", plainTap(32), ""},
    {"nfSeekForward", "NF Seek Forward", extendedTap(39), ""},
    {"nfSeekBackward", "NF Seek Backward", extendedTap(37), ""},
    {"nfNextEpisode", "NF Next Episode", withModifier(16, 78), ""},
    {"nfVolumeUp", "NF Volume Up", extendedTap(38), ""},
    {"nfVolumeDown", "NF Volume Down", extendedTap(40), ""},
    {"nfMuteUnmute", "NF Mute/Unmute", plainTap(77), ""},
    {"nfFullscreen", "NF Fullscreen", plainTap(70), ""},
    {"nfSkipIntro", "NF Skip Intro", plainTap(83), ""},
};

class EveryCommand : public CommandExecutorTest, public testing::WithParamInterface<CommandCase> {};

TEST_P(EveryCommand, SucceedsWithItsKeysOrWindowAction) {
    const auto& expected = GetParam();

    // Both kinds of effect are checked on every row; ping and unpair, for example, succeed while
    // sending no keys and touching no window.
    EXPECT_EQ(executor.execute(RemoteCommand(expected.type)), CommandResult::success);

    // An empty key list means SendInput must not be called at all, not called with zero records.
    if (expected.keys.empty())
        EXPECT_THAT(sendInput.calls, testing::IsEmpty());
    else
        expectOneBatch(expected.keys);
    if (expected.windowAction.empty())
        EXPECT_THAT(windows.actions, testing::IsEmpty());
    else
        EXPECT_THAT(windows.actions, testing::ElementsAre(std::pair{expected.windowAction,
                                                                    windows.foregroundWindow}));
}

// The type becomes the test name, which works because every type here is distinct and
// alphanumeric.
INSTANTIATE_TEST_SUITE_P(CommandTable, EveryCommand, testing::ValuesIn(commandTable),
                         [](const auto& info) { return info.param.type; });

TEST(CommandLabels, HoldTheTableInOrder) {
    // Asserted first so the loop never indexes past the end of commandLabels.
    ASSERT_EQ(commandLabels.size(), commandTable.size());
    for (std::size_t i = 0; i < commandTable.size(); ++i) {
        EXPECT_EQ(commandLabels[i].type, commandTable[i].type) << "row " << i;
        EXPECT_EQ(commandLabels[i].label, commandTable[i].label) << "row " << i;
        EXPECT_EQ(commandLabel(commandTable[i].type), commandTable[i].label);
    }
}

TEST(CommandLabels, KnowNoOtherType) {
    // Lookup is exact: a capitalised type is unknown.
    EXPECT_EQ(commandLabel("TogglePlayPause"), std::nullopt);
    EXPECT_EQ(commandLabel(""), std::nullopt);
}

struct VolumeCase {
    std::string name;
    std::string type;
    std::optional<double> step;
    std::uint16_t vk;
    int taps;
};
// A missing step prints as 0.1, which gives the same 5 taps as the table's default for volumeUp.
void PrintTo(const VolumeCase& row, std::ostream* out) {
    *out << row.type << " step " << row.step.value_or(0.1);
}

class VolumeSteps : public CommandExecutorTest, public testing::WithParamInterface<VolumeCase> {};

// Every step is sent as one SendInput batch of extended taps, never as one call per tap.
TEST_P(VolumeSteps, TapTheVolumeKeyInOneBatch) {
    const auto& expected = GetParam();

    EXPECT_EQ(executor.execute(RemoteCommand(expected.type, std::nullopt, expected.step)),
              CommandResult::success);

    expectOneBatch(repeat(expected.taps, {down(expected.vk, 1), up(expected.vk, 3)}));
}

constexpr double infinity = std::numeric_limits<double>::infinity();

// The rows fix taps as the step divided by 0.02, with halves rounded up and the result held
// between 1 and 50. For example, 0.05 gives 2.5 and so 3 taps, 0.25 gives 12.5 and so 13, and
// 0.009 gives 0.45, which is raised to 1. Zero, negative numbers and negative infinity give 1.
// Values above 1.0, a quotient that overflows to infinity, infinity and NaN all give 50.
INSTANTIATE_TEST_SUITE_P(
    StepToTaps, VolumeSteps,
    testing::Values(VolumeCase{"NoStep", "volumeUp", std::nullopt, 175, 5},
                    VolumeCase{"HalfTapRoundsUp", "volumeUp", 0.05, 175, 3},
                    VolumeCase{"HalfOfOneTapRoundsUp", "volumeUp", 0.01, 175, 1},
                    VolumeCase{"OneAndAHalfTaps", "volumeUp", 0.03, 175, 2},
                    VolumeCase{"WholeRange", "volumeUp", 1.0, 175, 50},
                    VolumeCase{"Quarter", "volumeDown", 0.25, 174, 13},
                    VolumeCase{"Zero", "volumeUp", 0.0, 175, 1},
                    VolumeCase{"Negative", "volumeDown", -0.5, 174, 1},
                    VolumeCase{"BelowHalfATap", "volumeUp", 0.009, 175, 1},
                    VolumeCase{"BeyondTheRangeIsCapped", "volumeUp", 3.0, 175, 50},
                    VolumeCase{"HugeIsCapped", "volumeUp", 1e300, 175, 50},
                    VolumeCase{"QuotientOverflowsIsCapped", "volumeUp", 1.7e308, 175, 50},
                    VolumeCase{"InfinityIsCapped", "volumeDown", infinity, 174, 50},
                    VolumeCase{"NotANumberIsCapped", "volumeUp", std::nan(""), 175, 50},
                    VolumeCase{"NegativeInfinity", "volumeUp", -infinity, 175, 1}),
    [](const auto& info) { return info.param.name; });

// For volumeUp a step of 0.5 would give 25 taps; ytVolumeUp ignores it and sends a single tap.
TEST_F(CommandExecutorTest, StepMattersOnlyToTheVolumeCommands) {
    EXPECT_EQ(executor.execute(RemoteCommand("ytVolumeUp", std::nullopt, 0.5)),
              CommandResult::success);
    expectOneBatch({down(38, 1), up(38, 3)});
}

TEST_F(CommandExecutorTest, SecondsChangeNothing) {
    // The second argument is the seconds value; a seek of 30 still sends one tap of the same key.
    EXPECT_EQ(executor.execute(RemoteCommand("ytSeekForward", 30)), CommandResult::success);
    expectOneBatch({down(76, 0), up(76, 2)});
}

struct ShortCountCase {
    std::string type;
    std::uint32_t inserted;
};
void PrintTo(const ShortCountCase& row, std::ostream* out) {
    *out << row.type << ", " << row.inserted << " inserted";
}

class ShortCount : public CommandExecutorTest,
                   public testing::WithParamInterface<ShortCountCase> {};

// Each case reports fewer insertions than records sent, so the batch is only partly accepted and
// must count as a failure.
TEST_P(ShortCount, IsAFailure) {
    sendInput.inserted = GetParam().inserted;

    const auto result = executor.execute(RemoteCommand(GetParam().type));

    EXPECT_EQ(result, CommandResult::failure());
    EXPECT_EQ(result.status(), "failure");
    EXPECT_EQ(result.reason(), "SendInput was rejected by the OS");
    EXPECT_EQ(sendInput.calls.size(), 1u); // not retried
}

// Batch sizes are 2, 6, 10 and 2 records, so each count is one short except the last, where
// nothing was inserted.
INSTANTIATE_TEST_SUITE_P(FromTheSystem, ShortCount,
                         testing::Values(ShortCountCase{"ytPlayPause", 1},
                                         ShortCountCase{"spLikeSong", 5},
                                         ShortCountCase{"volumeUp", 9},
                                         ShortCountCase{"togglePlayPause", 0}));

TEST_F(CommandExecutorTest, WindowCommandsFailWithoutAForegroundWindow) {
    // A zero handle counts as no foreground window: both commands fail without acting and without
    // sending keys.
    windows.foregroundWindow = 0;

    for (const auto* type : {"minimizeFrontmostWindow", "closeFrontmostWindow"}) {
        const auto result = executor.execute(RemoteCommand(type));
        EXPECT_EQ(result.status(), "failure") << type;
        EXPECT_EQ(result.reason(), "SendInput was rejected by the OS") << type;
    }
    EXPECT_THAT(windows.actions, testing::IsEmpty());
    EXPECT_THAT(sendInput.calls, testing::IsEmpty());
}

// A refusal that names its reason (a window of the shell, a hung or vanished window, keys
// aimed at a program run as administrator): the phone gets the one failure result, and the
// reason goes to standard error.
TEST_F(CommandExecutorTest, RefusalsWithAReasonAreFailuresThatLogTheReason) {
    // The code 1400 is carried by the Error and shows up in the logged line as "(error 1400)".
    windows.refusal = Error("PostMessageW failed", 1400);
    // A second executor whose SendInput throws, sharing the same window fake, so key and window
    // refusals are both tested.
    const CommandExecutor keysRefused(
        WinInput([](std::uint32_t, void*, std::int32_t) -> std::uint32_t {
            throw Error("The foreground window belongs to a program running as administrator");
        }),
        windows);
    const std::vector<std::pair<const CommandExecutor*, std::string>> cases{
        {&executor, "closeFrontmostWindow"},
        {&executor, "minimizeFrontmostWindow"},
        {&keysRefused, "ytPlayPause"},
        {&keysRefused, "volumeUp"},
    };
    // Capture starts after setup, so only the four executions are logged, in the same order as the
    // cases.
    test::StderrCapture stderrLines;

    for (const auto& [refusing, type] : cases)
        EXPECT_EQ(refusing->execute(RemoteCommand(type)), CommandResult::failure()) << type;

    EXPECT_THAT(
        stderrLines.lines(),
        testing::ElementsAre(
            R"(Command "closeFrontmostWindow" failed: PostMessageW failed (error 1400))",
            R"(Command "minimizeFrontmostWindow" failed: PostMessageW failed (error 1400))",
            R"(Command "ytPlayPause" failed: The foreground window belongs to a program running as administrator)",
            R"(Command "volumeUp" failed: The foreground window belongs to a program running as administrator)"));
    // Both window refusals throw before recording, so no action is stored.
    EXPECT_THAT(windows.actions, testing::IsEmpty());
}

// Types must match exactly; a trailing space, a capital letter or an empty string all make a type
// unknown.
TEST_F(CommandExecutorTest, UnknownTypesAreUnsupportedAndDoNothing) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"TogglePlayPause", R"(Command "TogglePlayPause" is not implemented on Windows)"},
        {"", R"(Command "" is not implemented on Windows)"},
        {R"(say "hi"\)", R"(Command "say "hi"\" is not implemented on Windows)"},
        {"volumeUp ", R"(Command "volumeUp " is not implemented on Windows)"},
    };
    for (const auto& [type, reason] : cases) {
        // Seconds and step are passed so the test shows that they do not change the unsupported
        // result.
        const auto result = executor.execute(RemoteCommand(type, 10, 0.5));
        EXPECT_EQ(result.status(), "unsupported") << type;
        EXPECT_EQ(result.reason(), reason);
    }
    EXPECT_THAT(sendInput.calls, testing::IsEmpty());
    EXPECT_THAT(windows.actions, testing::IsEmpty());
}

} // namespace
} // namespace zandivo

// clang-format off: gmock comes before the X11 headers, whose None and Bool macros break it.
#include <gmock/gmock.h>
// clang-format on

#include "core/commands/command_executor.h"
#include "core/commands/win_input.h"
#include "platform/key_injection.h"
#include "platform/linux/x11_test_window.h"
#include "support/xvfb.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>
#include <algorithm>
#include <functional>
#include <vector>

// Injected keys reach a focused X client under a real Xvfb as the keys Windows means.
namespace zandivo {
namespace test {

void PrintTo(const X11TestWindow::Key& key, std::ostream* out) {
    *out << (key.press ? "press " : "release ") << XKeysymToString(key.keysym) << " state "
         << key.modifiers << " text \"" << key.text << '"';
}

} // namespace test

namespace {

using Key = test::X11TestWindow::Key;
Key press(KeySym keysym, unsigned modifiers, std::string text = "") {
    return {true, keysym, modifiers, std::move(text)};
}
Key release(KeySym keysym, unsigned modifiers) {
    return {false, keysym, modifiers, ""};
}
std::vector<Key> tap(KeySym keysym, std::string text = "") {
    return {press(keysym, 0, std::move(text)), release(keysym, 0)};
}
// Keys that type nothing, each pressed and released.
std::vector<Key> taps(std::initializer_list<KeySym> keysyms) {
    std::vector<Key> keys;
    for (const auto keysym : keysyms)
        for (auto& key : tap(keysym))
            keys.push_back(std::move(key));
    return keys;
}

class XTestInjection : public testing::Test {
protected:
    static void SetUpTestSuite() { test::Xvfb::shared(); }

    // Exactly `expected`, in order, and nothing after it.
    void expectKeys(const std::vector<Key>& expected) {
        std::vector<Key> received;
        while (received.size() < expected.size()) {
            const auto key = window.nextKey();
            if (!key)
                break;
            received.push_back(*key);
        }
        EXPECT_THAT(received, testing::ElementsAreArray(expected));
        EXPECT_EQ(window.nextKey(std::chrono::milliseconds(100)), std::nullopt);
    }

    test::X11TestWindow window;
    WinInput input{platform::sendInput};
};

struct SequenceCase {
    std::string name;
    std::function<bool(const WinInput&)> send;
    std::vector<Key> keys;
};
void PrintTo(const SequenceCase& row, std::ostream* out) {
    *out << row.name;
}

class KeySequences : public XTestInjection, public testing::WithParamInterface<SequenceCase> {};

TEST_P(KeySequences, ArriveAsTheKeysWindowsMeans) {
    EXPECT_TRUE(GetParam().send(input));
    expectKeys(GetParam().keys);
}

INSTANTIATE_TEST_SUITE_P(
    ThroughXTest, KeySequences,
    testing::Values(
        SequenceCase{"LetterK", [](const WinInput& input) { return input.sendKey(75); },
                     tap(XK_k, "k")},
        SequenceCase{"ControlRight",
                     [](const WinInput& input) { return input.sendKey(39, {17}); },
                     {press(XK_Control_L, 0), press(XK_Right, ControlMask),
                      release(XK_Right, ControlMask), release(XK_Control_L, ControlMask)}},
        SequenceCase{"ShiftEqualsTypesPlus",
                     [](const WinInput& input) { return input.sendKey(187, {16}); },
                     {press(XK_Shift_L, 0), press(XK_equal, ShiftMask, "+"),
                      release(XK_equal, ShiftMask), release(XK_Shift_L, ShiftMask)}},
        SequenceCase{"ShiftMinusTypesUnderscore",
                     [](const WinInput& input) { return input.sendKey(189, {16}); },
                     {press(XK_Shift_L, 0), press(XK_minus, ShiftMask, "_"),
                      release(XK_minus, ShiftMask), release(XK_Shift_L, ShiftMask)}},
        SequenceCase{"AltShiftB",
                     [](const WinInput& input) {
                         return input.sendKey(66, {18, 16});
                     },
                     {press(XK_Alt_L, 0), press(XK_Shift_L, Mod1Mask),
                      press(XK_b, Mod1Mask | ShiftMask, "B"), release(XK_b, Mod1Mask | ShiftMask),
                      release(XK_Shift_L, Mod1Mask | ShiftMask), release(XK_Alt_L, Mod1Mask)}},
        SequenceCase{"F11", [](const WinInput& input) { return input.sendKey(122); }, tap(XK_F11)},
        SequenceCase{"Space", [](const WinInput& input) { return input.sendKey(32); },
                     tap(XK_space, " ")},
        SequenceCase{"Arrows",
                     [](const WinInput& input) {
                         return input.sendKey(37) && input.sendKey(38) && input.sendKey(40);
                     },
                     taps({XK_Left, XK_Up, XK_Down})},
        SequenceCase{"MediaKeys",
                     [](const WinInput& input) {
                         return input.sendKey(179) && input.sendKey(176) && input.sendKey(177) &&
                                input.sendKey(178) && input.sendKey(173);
                     },
                     taps({XF86XK_AudioPlay, XF86XK_AudioNext, XF86XK_AudioPrev, XF86XK_AudioStop,
                           XF86XK_AudioMute})},
        SequenceCase{
            "VolumeTaps",
            [](const WinInput& input) {
                return input.tapRepeated(175, 2) && input.tapRepeated(174, 1);
            },
            taps({XF86XK_AudioRaiseVolume, XF86XK_AudioRaiseVolume, XF86XK_AudioLowerVolume})}),
    [](const auto& info) { return info.param.name; });

TEST_F(XTestInjection, CommandsFromThePlatformExecutorReachTheFocusedWindow) {
    const CommandExecutor executor;

    EXPECT_EQ(executor.execute(RemoteCommand("ytmLikeSong")), CommandResult::success);
    EXPECT_EQ(executor.execute(RemoteCommand("nfSkipIntro")), CommandResult::success);

    expectKeys({press(XK_Shift_L, 0), press(XK_equal, ShiftMask, "+"), release(XK_equal, ShiftMask),
                release(XK_Shift_L, ShiftMask), press(XK_s, 0, "s"), release(XK_s, 0)});
}

// A key the platform cannot press fails the whole sequence before anything is pressed,
// so no modifier is left held down.
TEST_F(XTestInjection, UnknownVirtualKeyPressesNothing) {
    EXPECT_FALSE(input.sendKey(0x07, {16}));
    EXPECT_TRUE(input.sendKey(75));
    expectKeys(tap(XK_k, "k"));
}

// The keyboard mapping can change while the program runs (another layout, xmodmap).
TEST_F(XTestInjection, KeyMissingFromTheCurrentMappingPressesNothing) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    int firstKeycode = 0, lastKeycode = 0, width = 0;
    XDisplayKeycodes(display, &firstKeycode, &lastKeycode);
    const int keycodes = lastKeycode - firstKeycode + 1;
    KeySym* mapping =
        XGetKeyboardMapping(display, static_cast<KeyCode>(firstKeycode), keycodes, &width);
    const std::vector<KeySym> original(mapping, mapping + keycodes * width);
    XFree(mapping);
    auto withoutPlay = original;
    std::replace(withoutPlay.begin(), withoutPlay.end(), KeySym{XF86XK_AudioPlay},
                 KeySym{NoSymbol});
    ASSERT_NE(withoutPlay, original);
    XChangeKeyboardMapping(display, firstKeycode, width, withoutPlay.data(), keycodes);
    XSync(display, False);

    EXPECT_FALSE(input.sendKey(179, {16}));

    XChangeKeyboardMapping(display, firstKeycode, width, const_cast<KeySym*>(original.data()),
                           keycodes);
    XCloseDisplay(display);
    EXPECT_TRUE(input.sendKey(179));
    expectKeys(tap(XF86XK_AudioPlay));
}

TEST_F(XTestInjection, RecordsOfAnotherSizeAreRefused) {
    std::vector<std::byte> record(40);
    record[0] = std::byte{1};
    record[8] = std::byte{75};
    EXPECT_EQ(platform::sendInput(1, record.data(), 28), 0u);
    EXPECT_EQ(platform::sendInput(1, record.data(), 40), 1u);
    record[12] = std::byte{2};
    EXPECT_EQ(platform::sendInput(1, record.data(), 40), 1u);
    expectKeys(tap(XK_k, "k"));
}

} // namespace
} // namespace zandivo

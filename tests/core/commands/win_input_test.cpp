/*
 * Tests WinInput, which turns a key with its modifiers, or a repeated tap, into one batch of INPUT
 * records for an injected SendInput and returns whether every record was inserted.
 * RecordingSendInput records each call, and the expected records come from nativeBlock and are
 * compared as hex.
 */
#include "core/commands/native_records.h"
#include "core/commands/win_input.h"
#include "support/recording_send_input.h"

#include <gmock/gmock.h>
#include <stdexcept>

namespace zandivo {
namespace {

using test::down;
using test::hexRecords;
using test::nativeBlock;
using test::up;

class WinInputTest : public testing::Test {
protected:
    test::RecordingSendInput sendInput;
    WinInput input{sendInput.function()};

    void expectOneBatch(const std::vector<test::ExpectedKey>& keys) {
        ASSERT_EQ(sendInput.calls.size(), 1u);
        EXPECT_EQ(sendInput.calls[0].count, keys.size());
        EXPECT_EQ(sendInput.calls[0].recordSize, 40);
        EXPECT_EQ(hexRecords(sendInput.calls[0].block), hexRecords(nativeBlock(keys)));
    }
};

// The extended flag follows each record's own code, on the way down and up.
TEST_F(WinInputTest, ExtendedFlagBelongsToTheKeyNotTheSequence) {
    // Modifier 17 gets no extended flag while key 39 gets flag 1, so the flag is decided for each
    // virtual key.
    EXPECT_TRUE(input.sendKey(39, {17}));
    expectOneBatch({down(17, 0), down(39, 1), up(39, 3), up(17, 2)});
}

TEST_F(WinInputTest, MediaStopIsNotExtended) {
    EXPECT_TRUE(input.sendKey(178));
    expectOneBatch({down(178, 0), up(178, 2)});
}

TEST_F(WinInputTest, ModifiersAreReleasedInReverseOrder) {
    EXPECT_TRUE(input.sendKey(66, {18, 16, 17}));
    expectOneBatch({down(18, 0), down(16, 0), down(17, 0), down(66, 0), up(66, 2), up(17, 2),
                    up(16, 2), up(18, 2)});
}

TEST_F(WinInputTest, NoTapsSendNothingAndSucceed) {
    sendInput.inserted = 0;
    // Zero or negative counts return true without any call, even though inserted is 0.
    EXPECT_TRUE(input.tapRepeated(175, 0));
    EXPECT_TRUE(input.tapRepeated(175, -3));
    EXPECT_THAT(sendInput.calls, testing::IsEmpty());
}

TEST_F(WinInputTest, ShortCountIsFalse) {
    // Ten taps make 20 records, so 19 inserted is one short and the result is false.
    sendInput.inserted = 19;
    EXPECT_FALSE(input.tapRepeated(174, 10));
    EXPECT_EQ(sendInput.calls.at(0).count, 20u);
}

TEST(WinInputVkChar, IsTheUpperCaseLetterCode) {
    EXPECT_EQ(WinInput::vkChar("k"), 75);
    EXPECT_EQ(WinInput::vkChar("K"), 75);
    EXPECT_EQ(WinInput::vkChar("a"), 65);
    EXPECT_EQ(WinInput::vkChar("z"), 90);
    // Only the first character is used, upper-cased; an empty string throws out_of_range.
    EXPECT_EQ(WinInput::vkChar("Zq"), 90);
    EXPECT_THROW(WinInput::vkChar(""), std::out_of_range);
}

} // namespace
} // namespace zandivo

#include "base/error.h"
#include "platform/data_protection.h"
#include "support/stderr_capture.h"

#include <cstdlib>
#include <fstream>
#include <gmock/gmock.h>
#include <string>

namespace zandivo::platform {
namespace {

using testing::HasSubstr;

std::vector<std::uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

void expectInvalidData(const DataProtection& protection, const std::vector<std::uint8_t>& data) {
    try {
        protection.unprotect(data);
        ADD_FAILURE() << "decrypted";
    } catch (const Error& e) {
        // Said in words, without naming a Windows function.
        EXPECT_STREQ(e.what(), "Cannot decrypt Zandivo's data: it is damaged or was encrypted "
                               "with another key");
    }
}

// Without a session bus no Secret Service can answer: the key lives in a 0600 file.
class KeyFileFallbackTest : public testing::Test {
protected:
    KeyFileFallbackTest() {
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
    }

    std::filesystem::path folder = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "store";
    std::filesystem::path keyFile = folder / "store.key";
};

TEST_F(KeyFileFallbackTest, RoundTripsWithAPrivateKeyFileAndSaysSoOnce) {
    test::StderrCapture stderrLines;
    const DataProtection protection(folder);
    const auto first = protection.protect(bytes("{\"a\":\"secret\"}"));
    const auto second = protection.protect(bytes("{\"a\":\"secret\"}"));
    EXPECT_THAT(stderrLines.lines(), testing::ElementsAre(testing::AllOf(
                                         HasSubstr("No Secret Service answered"),
                                         HasSubstr(keyFile.string()), HasSubstr("0600"))));

    EXPECT_EQ(std::filesystem::status(keyFile).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_NE(first, second) << "every write takes a fresh nonce";
    EXPECT_EQ(std::string(first.begin(), first.end()).find("secret"), std::string::npos);
    EXPECT_EQ(protection.unprotect(first), bytes("{\"a\":\"secret\"}"));
    EXPECT_EQ(protection.unprotect(second), bytes("{\"a\":\"secret\"}"));
    EXPECT_EQ(protection.unprotect(protection.protect({})), std::vector<std::uint8_t>{});
}

TEST_F(KeyFileFallbackTest, DamagedDataFailsAsInvalidData) {
    test::StderrCapture stderrLines;
    const DataProtection protection(folder);
    const auto good = protection.protect(bytes("payload"));
    auto tampered = good;
    tampered[tampered.size() / 2] ^= 0x01;
    auto wrongTag = good;
    wrongTag.back() ^= 0x80;
    auto wrongMagic = good;
    wrongMagic[0] = 'X';
    const std::vector<std::vector<std::uint8_t>> damaged = {{},
                                                            {good.begin(), good.begin() + 20},
                                                            {good.begin(), good.end() - 1},
                                                            tampered,
                                                            wrongTag,
                                                            wrongMagic};
    for (const auto& data : damaged)
        expectInvalidData(protection, data);
}

TEST_F(KeyFileFallbackTest, TheKeyIsFetchedOnceAndAnotherKeyCannotReadTheData) {
    test::StderrCapture stderrLines;
    const DataProtection protection(folder);
    const auto data = protection.protect(bytes("payload"));
    // Fetched once: what happens to the file afterwards does not reach this run.
    std::filesystem::remove(keyFile);
    EXPECT_EQ(protection.unprotect(protection.protect(bytes("later"))), bytes("later"));

    // A later run without the file makes a new key, which cannot read the old data.
    expectInvalidData(DataProtection(folder), data);
    const auto newer = DataProtection(folder).protect(bytes("newer"));
    EXPECT_EQ(DataProtection(folder).unprotect(newer), bytes("newer"));
}

TEST_F(KeyFileFallbackTest, AKeyFileThatCannotBeReadIsAnErrorAndIsNeverReplaced) {
    // A folder in its place reads as an error, as a failing disk would.
    std::filesystem::create_directories(keyFile);
    test::StderrCapture stderrLines;
    EXPECT_THROW(DataProtection{folder}, Error);
    EXPECT_TRUE(std::filesystem::is_directory(keyFile));
}

} // namespace
} // namespace zandivo::platform

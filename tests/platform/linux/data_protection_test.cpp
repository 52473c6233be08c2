#include "base/error.h"
#include "platform/data_protection.h"
#include "support/stderr_capture.h"

#include <cstdlib>
#include <gmock/gmock.h>
#include <string>

namespace zandivo::platform {
namespace {

using testing::HasSubstr;

std::vector<std::uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

class DataProtectionTest : public testing::Test {
protected:
    DataProtectionTest() { std::filesystem::create_directories(folder); }

    std::filesystem::path folder = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "store";
    std::filesystem::path keyFile = folder / "store.key";
};

void expectInvalidData(const std::vector<std::uint8_t>& data, const std::filesystem::path& folder) {
    try {
        unprotect(data, folder);
        ADD_FAILURE() << "decrypted";
    } catch (const Error& e) {
        EXPECT_THAT(e.what(), testing::StartsWith("Failure on CryptUnprotectData()"));
        EXPECT_EQ(e.code(), 13u);
    }
}

// Without a session bus no Secret Service can answer: the key lives in a 0600 file.
class KeyFileFallbackTest : public DataProtectionTest {
protected:
    KeyFileFallbackTest() { unsetenv("DBUS_SESSION_BUS_ADDRESS"); }
};

TEST_F(KeyFileFallbackTest, RoundTripsWithAPrivateKeyFileAndSaysSoOnce) {
    test::StderrCapture stderrLines;
    const auto first = protect(bytes("{\"a\":\"secret\"}"), folder);
    const auto second = protect(bytes("{\"a\":\"secret\"}"), folder);
    EXPECT_THAT(stderrLines.lines(), testing::ElementsAre(testing::AllOf(
                                         HasSubstr("No Secret Service answered"),
                                         HasSubstr(keyFile.string()), HasSubstr("0600"))));

    EXPECT_EQ(std::filesystem::status(keyFile).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_NE(first, second) << "every write takes a fresh nonce";
    EXPECT_EQ(std::string(first.begin(), first.end()).find("secret"), std::string::npos);
    EXPECT_EQ(unprotect(first, folder), bytes("{\"a\":\"secret\"}"));
    EXPECT_EQ(unprotect(second, folder), bytes("{\"a\":\"secret\"}"));
    EXPECT_EQ(unprotect(protect({}, folder), folder), std::vector<std::uint8_t>{});
}

TEST_F(KeyFileFallbackTest, DamagedDataFailsAsInvalidData) {
    const auto good = protect(bytes("payload"), folder);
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
        expectInvalidData(data, folder);
}

TEST_F(KeyFileFallbackTest, DataFromAnotherKeyFailsAndNoKeyIsMadeForReading) {
    const auto data = protect(bytes("payload"), folder);
    std::filesystem::remove(keyFile);
    expectInvalidData(data, folder);
    EXPECT_FALSE(std::filesystem::exists(keyFile));
    protect(bytes("other key"), folder);
    expectInvalidData(data, folder);
}

} // namespace
} // namespace zandivo::platform

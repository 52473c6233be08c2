// Runs under tests/support/with-secret-service: a real gnome-keyring answers.
#include "base/error.h"
#include "platform/data_protection.h"
#include "support/stderr_capture.h"

#include <cstdlib>
#include <gmock/gmock.h>
#include <string>

namespace zandivo::platform {
namespace {

std::vector<std::uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

TEST(SecretServiceTest, KeepsTheKeyInTheKeyringAndAdoptsAKeyFileWrittenWithoutIt) {
    const std::string bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const auto folder = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "store";
    const auto keyFile = folder / "store.key";
    std::filesystem::create_directories(folder);

    // While the Secret Service cannot be reached, the key goes to a file...
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    test::StderrCapture stderrLines;
    const auto writtenWithoutService = protect(bytes("before"), folder);
    stderrLines.lines();
    ASSERT_TRUE(std::filesystem::exists(keyFile));

    // ...and once it answers, that key moves into it, so nothing stored meanwhile is lost.
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
    EXPECT_EQ(unprotect(writtenWithoutService, folder), bytes("before"));
    EXPECT_FALSE(std::filesystem::exists(keyFile));

    const auto written = protect(bytes("after"), folder);
    EXPECT_FALSE(std::filesystem::exists(keyFile));
    EXPECT_EQ(unprotect(written, folder), bytes("after"));
    EXPECT_EQ(unprotect(writtenWithoutService, folder), bytes("before"));
}

TEST(SecretServiceTest, EachStoreFolderHasItsOwnKey) {
    const auto base = std::filesystem::path(std::getenv("XDG_DATA_HOME"));
    std::filesystem::create_directories(base / "one");
    std::filesystem::create_directories(base / "two");
    const auto data = protect(bytes("one's"), base / "one");
    EXPECT_EQ(unprotect(data, base / "one"), bytes("one's"));
    EXPECT_THROW(unprotect(data, base / "two"), Error);
    EXPECT_FALSE(std::filesystem::exists(base / "one" / "store.key"));
}

} // namespace
} // namespace zandivo::platform

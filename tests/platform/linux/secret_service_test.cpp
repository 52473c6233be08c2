// Runs under tests/support/with-secret-service: a real gnome-keyring answers.
// clang-format off
// Before any Qt header: GLib names struct members "signals", which Qt defines as a keyword.
#include <libsecret/secret.h>
// clang-format on

#include "base/error.h"
#include "core/security/protected_store.h"
#include "platform/data_protection.h"
#include "support/stderr_capture.h"
#include "support/wait_for.h"

#include <cstdlib>
#include <gmock/gmock.h>
#include <string>

namespace zandivo::platform {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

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
    const auto writtenWithoutService = DataProtection(folder).protect(bytes("before"));
    stderrLines.lines();
    ASSERT_TRUE(std::filesystem::exists(keyFile));

    // ...and once it answers, that key moves into it, so nothing stored meanwhile is lost.
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
    EXPECT_EQ(DataProtection(folder).unprotect(writtenWithoutService), bytes("before"));
    EXPECT_FALSE(std::filesystem::exists(keyFile));

    const auto written = DataProtection(folder).protect(bytes("after"));
    EXPECT_FALSE(std::filesystem::exists(keyFile));
    const DataProtection later(folder);
    EXPECT_EQ(later.unprotect(written), bytes("after"));
    EXPECT_EQ(later.unprotect(writtenWithoutService), bytes("before"));
}

TEST(SecretServiceTest, EachStoreFolderHasItsOwnKey) {
    const auto base = std::filesystem::path(std::getenv("XDG_DATA_HOME"));
    std::filesystem::create_directories(base / "one");
    std::filesystem::create_directories(base / "two");
    const auto data = DataProtection(base / "one").protect(bytes("one's"));
    EXPECT_EQ(DataProtection(base / "one").unprotect(data), bytes("one's"));
    EXPECT_THROW(DataProtection(base / "two").unprotect(data), Error);
    EXPECT_FALSE(std::filesystem::exists(base / "one" / "store.key"));
}

// The keyring's side of the store key, as another program (or a new keyring) sees it.
const SecretSchema* keySchema() {
    static const SecretSchema schema = {
        .name = "com.zandivo.ProtectedStoreKey",
        .flags = SECRET_SCHEMA_NONE,
        .attributes = {{"store", SECRET_SCHEMA_ATTRIBUTE_STRING},
                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    };
    return &schema;
}

// A new keyring, or another session's, no longer holds the key: the store cannot be read, but
// it is kept, and the old key brings it back.
TEST(SecretServiceTest, AStoreWhoseKeyTheKeyringLostIsKeptForTheKeysReturn) {
    const auto folder = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "lost";
    const std::filesystem::path store = folder / "store.dat";
    {
        ProtectedStore firstRun(folder);
        test::waitFor(firstRun.write("com.zandivo.server-cert-pem", "the identity"));
    }
    gchar* oldKey = secret_password_lookup_sync(keySchema(), nullptr, nullptr, "store",
                                                folder.c_str(), nullptr);
    ASSERT_NE(oldKey, nullptr);
    const std::string savedKey = oldKey;
    secret_password_free(oldKey);
    ASSERT_TRUE(secret_password_clear_sync(keySchema(), nullptr, nullptr, "store", folder.c_str(),
                                           nullptr));

    {
        ProtectedStore nextRun(folder);
        test::StderrCapture stderrLines;
        EXPECT_THROW(test::waitFor(nextRun.read("com.zandivo.server-cert-pem")), Error);
        EXPECT_THAT(stderrLines.lines(),
                    ElementsAre(testing::AllOf(
                        testing::StartsWith("Failed to decrypt data: "),
                        testing::EndsWith(" Delete corrupt file: " + store.string() +
                                          " (moved to " + store.string() + ".corrupt)"))));
    }

    ASSERT_TRUE(secret_password_store_sync(keySchema(), SECRET_COLLECTION_DEFAULT, "restored",
                                           savedKey.c_str(), nullptr, nullptr, "store",
                                           folder.c_str(), nullptr));
    std::filesystem::rename(store.string() + ".corrupt", store);
    ProtectedStore recovered(folder);
    EXPECT_EQ(test::waitFor(recovered.read("com.zandivo.server-cert-pem")), "the identity");
}

} // namespace
} // namespace zandivo::platform

#include "base/error.h"
#include "core/security/protected_store.h"
#include "core/security/trusted_device_store.h"
#include "support/wait_for.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <memory>

namespace zandivo {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

constexpr const char* kEntry = "com.zandivo.trustedDevices";

// A real protected store in a folder of its own under the test's temporary HOME.
class TrustedDeviceStoreTest : public testing::Test {
protected:
    std::unique_ptr<TrustedDeviceStore> reopened() {
        auto fresh = std::make_unique<TrustedDeviceStore>(reopenedStorage);
        test::waitFor(fresh->load());
        return fresh;
    }
    std::optional<std::string> entry() { return test::waitFor(storage.read(kEntry)); }
    void storeEntry(const std::string& text) { test::waitFor(storage.write(kEntry, text)); }

    const std::filesystem::path folder =
        std::filesystem::path(std::getenv("HOME")) /
        testing::UnitTest::GetInstance()->current_test_info()->name();
    ProtectedStore storage{folder};
    ProtectedStore reopenedStorage{folder};
    TrustedDeviceStore store{storage};
};

TEST_F(TrustedDeviceStoreTest, NothingStoredLoadsEmpty) {
    test::waitFor(store.load());
    EXPECT_THAT(store.allDevices(), IsEmpty());
    EXPECT_FALSE(store.isTrusted("A1"));
    EXPECT_EQ(entry(), std::nullopt);
}

TEST_F(TrustedDeviceStoreTest, TrustAppendsNewDevicesAndUpdatesKnownOnesInPlace) {
    test::waitFor(store.trust("A1", "Phone", "phone.local"));
    test::waitFor(store.trust("B2", "Tablet", ""));
    EXPECT_EQ(entry(), R"({"A1":{"deviceID":"A1","displayName":"Phone","hostName":"phone.local"},)"
                       R"("B2":{"deviceID":"B2","displayName":"Tablet","hostName":""}})");
    test::waitFor(store.trust("A1", "Renamed", ""));
    EXPECT_EQ(entry(), R"({"A1":{"deviceID":"A1","displayName":"Renamed","hostName":""},)"
                       R"("B2":{"deviceID":"B2","displayName":"Tablet","hostName":""}})");
    EXPECT_TRUE(store.isTrusted("A1"));
    EXPECT_FALSE(store.isTrusted("a1"));
}

TEST_F(TrustedDeviceStoreTest, DevicesSurviveANewStoreOnTheSameFiles) {
    test::waitFor(store.trust("A1", "Phone", "phone.local"));
    test::waitFor(store.trust("B2", "Tablet", ""));
    const auto fresh = reopened();
    EXPECT_THAT(fresh->allDevices(), ElementsAre(TrustedDevice("A1", "Phone", "phone.local"),
                                                 TrustedDevice("B2", "Tablet", "")));
    EXPECT_TRUE(fresh->isTrusted("B2"));
}

TEST_F(TrustedDeviceStoreTest, RevokeAlwaysRewritesTheEntry) {
    test::waitFor(store.revoke("unknown"));
    EXPECT_EQ(entry(), "{}");
    test::waitFor(store.trust("A1", "Phone", ""));
    test::waitFor(store.revoke("A1"));
    EXPECT_EQ(entry(), "{}");
    EXPECT_FALSE(store.isTrusted("A1"));
}

TEST_F(TrustedDeviceStoreTest, MissingOrNullHostNameLoadsAsEmptyAndIsWrittenBack) {
    storeEntry(
        R"({"A1":{"deviceID":"A1","displayName":"Phone"},"B2":{"displayName":"Tablet","deviceID":"B2","hostName":null,"x":1}})");
    test::waitFor(store.load());
    EXPECT_THAT(store.allDevices(),
                ElementsAre(TrustedDevice("A1", "Phone", ""), TrustedDevice("B2", "Tablet", "")));
    test::waitFor(store.revoke("none"));
    EXPECT_EQ(entry(), R"({"A1":{"deviceID":"A1","displayName":"Phone","hostName":""},)"
                       R"("B2":{"deviceID":"B2","displayName":"Tablet","hostName":""}})");
}

class MalformedEntry : public TrustedDeviceStoreTest,
                       public testing::WithParamInterface<const char*> {};

// A malformed entry fails the load and leaves both the devices in memory and the entry alone.
TEST_P(MalformedEntry, FailsTheLoadAndChangesNothing) {
    test::waitFor(store.trust("A1", "Phone", ""));
    storeEntry(GetParam());
    EXPECT_THROW(test::waitFor(store.load()), Error);
    EXPECT_THAT(store.allDevices(), ElementsAre(TrustedDevice("A1", "Phone", "")));
    EXPECT_EQ(entry(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    TrustedDeviceStore, MalformedEntry,
    testing::Values("not json", "[]", R"({"A1":"Phone"})", R"({"A1":{"deviceID":"A1"}})",
                    R"({"A1":{"deviceID":"A1","displayName":"P","hostName":5}})",
                    R"({"A1":{"deviceID":7,"displayName":"P"}})",
                    R"({"ok":{"deviceID":"ok","displayName":"P"},"A1":{"displayName":"P"}})"));

TEST_F(TrustedDeviceStoreTest, AllDevicesSortsByUtf16CodeUnits) {
    // U+1F4F1 is the surrogate pair D83D DCF1, so it sorts before U+FFFD (but after it as UTF-8
    // bytes).
    for (const char* name : {"\xEF\xBF\xBD", "ab", "\xF0\x9F\x93\xB1", "a", "Z", "a"}) {
        test::waitFor(store.trust(
            std::string("id-") + name + std::to_string(store.allDevices().size()), name, ""));
    }
    std::vector<std::string> names;
    std::vector<std::string> ids;
    for (const auto& device : store.allDevices()) {
        names.push_back(device.displayName());
        ids.push_back(device.deviceID());
    }
    EXPECT_THAT(names, ElementsAre("Z", "a", "a", "ab", "\xF0\x9F\x93\xB1", "\xEF\xBF\xBD"));
    // Equal names keep the order they were trusted in.
    EXPECT_EQ(ids[1], "id-a3");
    EXPECT_EQ(ids[2], "id-a5");
}

// The newest change wins even when writes overlap.
TEST_F(TrustedDeviceStoreTest, OverlappingChangesEndWithTheLatestSnapshot) {
    auto trusting = store.trust("A1", "Phone", "");
    auto revoking = store.revoke("A1");
    auto trustingOther = store.trust("B2", "Tablet", "");
    test::waitFor(std::move(trusting));
    test::waitFor(std::move(revoking));
    test::waitFor(std::move(trustingOther));
    EXPECT_EQ(entry(), R"({"B2":{"deviceID":"B2","displayName":"Tablet","hostName":""}})");
}

// A failed write keeps the change in memory; the next successful write carries it to the file.
TEST_F(TrustedDeviceStoreTest, FailedWriteKeepsTheChangeForTheNextWrite) {
    test::waitFor(store.trust("A1", "Phone", ""));
    // A plain file where the store's folder should be makes every write fail, even for root.
    const std::filesystem::path aside = folder.string() + ".aside";
    std::filesystem::rename(folder, aside);
    { std::ofstream(folder) << "in the way"; }
    EXPECT_THROW(test::waitFor(store.trust("B2", "Tablet", "")), Error);
    EXPECT_TRUE(store.isTrusted("B2"));

    std::filesystem::remove(folder);
    std::filesystem::rename(aside, folder);
    test::waitFor(store.trust("C3", "Watch", ""));
    EXPECT_THAT(reopened()->allDevices(),
                ElementsAre(TrustedDevice("A1", "Phone", ""), TrustedDevice("B2", "Tablet", ""),
                            TrustedDevice("C3", "Watch", "")));
}

// Every write encrypts with a fresh nonce, so equal file bytes mean nothing was written.
TEST_F(TrustedDeviceStoreTest, OnlyAChangeIsWritten) {
    const auto fileBytes = [this] {
        std::ifstream in(storage.filePath(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    test::waitFor(store.trust("A1", "Phone", "phone.local"));
    const auto loaded = reopened();
    const std::string written = fileBytes();

    // A phone that comes back unchanged, here or in a later run, and a revoke of nothing.
    test::waitFor(store.trust("A1", "Phone", "phone.local"));
    test::waitFor(loaded->trust("A1", "Phone", "phone.local"));
    test::waitFor(store.revoke("unknown"));
    EXPECT_EQ(fileBytes(), written);

    test::waitFor(store.trust("A1", "Phone", "other.local"));
    EXPECT_NE(fileBytes(), written);
    EXPECT_EQ(entry(),
              R"({"A1":{"deviceID":"A1","displayName":"Phone","hostName":"other.local"}})");
}

// After a failed write the file's content is not what the store last meant to write, so the
// next trust is written even when it changes nothing in memory.
TEST_F(TrustedDeviceStoreTest, AfterAFailedWriteTheSameTrustIsWrittenAgain) {
    test::waitFor(store.trust("A1", "Phone", ""));
    // A non-empty folder where the write puts its temporary file makes every attempt fail.
    const std::filesystem::path blocker = storage.filePath().string() + ".new";
    std::filesystem::create_directories(blocker / "in the way");
    EXPECT_THROW(test::waitFor(store.trust("A1", "Renamed", "")), Error);

    std::filesystem::remove_all(blocker);
    test::waitFor(store.trust("A1", "Renamed", ""));
    EXPECT_THAT(reopened()->allDevices(), ElementsAre(TrustedDevice("A1", "Renamed", "")));
}

} // namespace
} // namespace zandivo

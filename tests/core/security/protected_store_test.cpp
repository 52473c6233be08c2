#include "base/error.h"
#include "core/security/protected_store.h"
#include "platform/data_protection.h"
#include "support/private_tmpfs.h"
#include "support/scoped_environment.h"
#include "support/stderr_capture.h"
#include "support/wait_for.h"

#include <QCoro/QCoroTask>
#include <QTimer>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <gmock/gmock.h>
#include <memory>
#include <sys/fsuid.h>
#include <unistd.h>

namespace zandivo {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

std::string contentOf(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeFile(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// With the key the store itself uses: no Secret Service answers here, so the key file.
std::string protectedBytes(std::string_view plaintext, const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    const auto bytes = platform::DataProtection(folder).protect(
        {reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size()});
    return {bytes.begin(), bytes.end()};
}

std::string decryptedContent(const std::filesystem::path& path) {
    const std::string bytes = contentOf(path);
    const auto plain =
        platform::DataProtection(path.parent_path())
            .unprotect({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    return {plain.begin(), plain.end()};
}

class ProtectedStoreTest : public testing::Test {
protected:
    ProtectedStoreTest() { std::filesystem::remove_all(path.parent_path()); }

    // The store's folder holds the store, its key file and nothing else.
    std::vector<std::string> filesInFolder() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path.parent_path()))
            names.push_back(entry.path().filename().string());
        std::ranges::sort(names);
        return names;
    }

    test::ScopedEnvironment noSessionBus{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
    ProtectedStore store;
    std::filesystem::path path = store.filePath();
};

TEST_F(ProtectedStoreTest, LivesInTheRoamingFolderNamedByCompanyAndProduct) {
    EXPECT_EQ(path, std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "Zandivo" / "Zandivo" /
                        "store.dat");
}

TEST_F(ProtectedStoreTest, ReadsNothingBeforeTheFirstWrite) {
    EXPECT_EQ(test::waitFor(store.read("com.zandivo.server-cert-pem")), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(ProtectedStoreTest, KeepsEntriesInFirstWrittenOrderAndEncrypted) {
    test::StderrCapture stderrLines;
    test::waitFor(store.write("b", "first"));
    test::waitFor(store.write("a", "second"));
    test::waitFor(store.write("b", "replaced"));

    EXPECT_EQ(test::waitFor(store.read("b")), "replaced");
    EXPECT_EQ(test::waitFor(store.read("a")), "second");
    EXPECT_EQ(decryptedContent(path), R"({"b":"replaced","a":"second"})");
    EXPECT_THAT(contentOf(path), testing::Not(HasSubstr("replaced")));
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_THAT(filesInFolder(), ElementsAre("store.dat", "store.key"));
}

TEST_F(ProtectedStoreTest, AnotherHandleSeesTheSameEntries) {
    test::waitFor(store.write("key", "value"));
    ProtectedStore other;
    EXPECT_EQ(test::waitFor(other.read("key")), "value");
}

TEST_F(ProtectedStoreTest, IgnoresMembersThatAreNotStrings) {
    writeFile(path, protectedBytes(R"({"n":1,"s":"text","o":{"x":"y"}})", path.parent_path()));
    EXPECT_EQ(test::waitFor(store.read("s")), "text");
    EXPECT_EQ(test::waitFor(store.read("n")), std::nullopt);
    EXPECT_EQ(test::waitFor(store.read("o")), std::nullopt);
}

struct CorruptFile {
    const char* name;
    // Written into the store file as they are, or encrypted first.
    std::string bytes;
    bool encrypt;
    std::string diagnostic;
    std::string error;
};

class CorruptFileTest : public ProtectedStoreTest,
                        public testing::WithParamInterface<CorruptFile> {};

TEST_P(CorruptFileTest, IsReportedKeptAsideAndFailsTheRead) {
    const CorruptFile& c = GetParam();
    std::filesystem::path aside = path;
    aside += ".corrupt";
    // An older corrupt copy gives way to the newer one.
    writeFile(aside, "older");
    const std::string bytes = c.encrypt ? protectedBytes(c.bytes, path.parent_path()) : c.bytes;
    writeFile(path, bytes);

    test::StderrCapture stderrLines;
    try {
        test::waitFor(store.read("com.zandivo.server-cert-pem"));
        FAIL() << "the read succeeded";
    } catch (const Error& e) {
        EXPECT_THAT(e.what(), HasSubstr(c.error));
    }
    auto lines = stderrLines.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_THAT(lines.back(), testing::StartsWith(c.diagnostic));
    EXPECT_THAT(lines.back(), testing::EndsWith(" Delete corrupt file: " + path.string() +
                                                " (moved to " + aside.string() + ")"));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(contentOf(aside), bytes) << "the corrupt file is kept as it was";
    // The next read finds no file.
    EXPECT_EQ(test::waitFor(store.read("com.zandivo.server-cert-pem")), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Files, CorruptFileTest,
    testing::Values(
        CorruptFile{"Empty", "", false,
                    "Failed to decrypt data: Cannot decrypt Zandivo's data: it is damaged or was "
                    "encrypted with another key",
                    "Cannot decrypt Zandivo's data"},
        CorruptFile{"RandomBytes",
                    std::string("\x5a\x44\x50\x31\x93\x11\xfe garbage that is long enough", 34),
                    false,
                    "Failed to decrypt data: Cannot decrypt Zandivo's data: it is damaged or was "
                    "encrypted with another key",
                    "Cannot decrypt Zandivo's data"},
        CorruptFile{"NotUtf8", "{\"a\":\"\xc3\x28\"}", true,
                    "Failed to decrypt data: Invalid UTF-8", "Invalid UTF-8"},
        CorruptFile{"NotJson", "{\"a\":", true, "Failed to parse JSON: [json.exception.parse_error",
                    "parse error"},
        CorruptFile{"NotAnObject", "[\"a\"]", true,
                    "Failed to parse JSON: Not an object. Delete corrupt file: ",
                    "JSON is not an object."}),
    [](const auto& info) { return std::string(info.param.name); });

// Root reads every file. Another file-system user, for this thread alone, makes the
// permissions count (and drops the capabilities that would override them).
class AsAnotherUser {
public:
    static constexpr uid_t kNobody = 65534;
    AsAnotherUser()
        : _previous(static_cast<uid_t>(::setfsuid(kNobody))) {}
    ~AsAnotherUser() { ::setfsuid(_previous); }
    AsAnotherUser(const AsAnotherUser&) = delete;
    AsAnotherUser& operator=(const AsAnotherUser&) = delete;

private:
    uid_t _previous;
};

// A file that is there but cannot be read whole is no proof of corruption: the operation
// fails with the system's reason, and the file stays exactly as it was.
struct UnreadableFile {
    const char* name;
    // Makes the store file unreadable until what it returns goes.
    std::function<std::shared_ptr<void>(const std::filesystem::path& file)> makeUnreadable;
    std::string reason;
};

class UnreadableFileTest : public ProtectedStoreTest,
                           public testing::WithParamInterface<UnreadableFile> {};

TEST_P(UnreadableFileTest, FailsReadsAndWritesAndLeavesTheFileAlone) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to take another file-system user";
    test::waitFor(store.write("a", "one"));
    test::waitFor(store.write("b", "two"));
    const std::string before = contentOf(path);

    test::StderrCapture stderrLines;
    {
        const auto unreadable = GetParam().makeUnreadable(path);
        try {
            test::waitFor(store.read("a"));
            ADD_FAILURE() << "an unreadable file was read as an empty store";
        } catch (const Error& e) {
            EXPECT_THAT(e.what(), HasSubstr(GetParam().reason));
        }
        EXPECT_THROW(test::waitFor(store.write("c", "three")), Error);
    }
    const std::string line = "Reading file has been deleted by another process. Cannot read " +
                             path.string() + ": " + GetParam().reason;
    EXPECT_THAT(stderrLines.lines(), ElementsAre(line, line));

    EXPECT_EQ(contentOf(path), before);
    EXPECT_EQ(test::waitFor(store.read("a")), "one");
    EXPECT_EQ(test::waitFor(store.read("b")), "two");
    EXPECT_FALSE(std::filesystem::exists(path.string() + ".corrupt"));
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnreadableFileTest,
    testing::Values(
        // The folder stays writable, so a write that took the file for empty would succeed.
        UnreadableFile{"OpenRefused",
                       [](const std::filesystem::path& file) -> std::shared_ptr<void> {
                           const std::filesystem::path home = std::getenv("HOME");
                           std::filesystem::permissions(home, std::filesystem::perms::others_exec,
                                                        std::filesystem::perm_options::add);
                           ::chown(file.parent_path().c_str(), AsAnotherUser::kNobody, 0);
                           ::chown(file.c_str(), AsAnotherUser::kNobody, 0);
                           std::filesystem::permissions(file, std::filesystem::perms::owner_write);
                           return std::make_shared<AsAnotherUser>();
                       },
                       "Permission denied"},
        // Opened, but every read fails, as on a failing disk.
        UnreadableFile{"ReadFails",
                       [](const std::filesystem::path& file) -> std::shared_ptr<void> {
                           std::filesystem::path saved = file;
                           saved += ".saved";
                           std::filesystem::rename(file, saved);
                           std::filesystem::create_directory(file);
                           return std::shared_ptr<void>(nullptr, [file, saved](void*) {
                               std::filesystem::remove(file);
                               std::filesystem::rename(saved, file);
                           });
                       },
                       "Is a directory"}),
    [](const auto& info) { return std::string(info.param.name); });

// The store's folder on a small file system of its own, which the test can fill.
class FullDiskTest : public ProtectedStoreTest {
protected:
    test::PrivateTmpfs disk{path.parent_path(), 64 * 1024};
};

TEST_F(FullDiskTest, AWriteThatFindsNoRoomFailsAndLeavesTheOldFileWhole) {
    if (!disk.mounted())
        GTEST_SKIP() << "needs root to mount a private tmpfs";
    test::waitFor(store.write("a", "one"));
    test::waitFor(store.write("b", "two"));
    const std::string before = contentOf(path);
    test::StderrCapture stderrLines;

    disk.fill();
    try {
        test::waitFor(store.write("c", std::string(8192, 'x')));
        ADD_FAILURE() << "a write on a full disk reported success";
    } catch (const Error& e) {
        EXPECT_THAT(e.what(),
                    HasSubstr("Cannot write " + path.string() + ": No space left on device"));
    }
    EXPECT_EQ(contentOf(path), before);
    EXPECT_EQ(test::waitFor(store.read("a")), "one");
    EXPECT_THAT(filesInFolder(), ElementsAre("filler", "store.dat", "store.key"))
        << "no half-written file is left behind";
    EXPECT_THAT(stderrLines.lines(), IsEmpty()) << "the caller reports the failure";

    disk.drain();
    test::waitFor(store.write("c", "three"));
    EXPECT_EQ(decryptedContent(path), R"({"a":"one","b":"two","c":"three"})");
}

// A non-empty folder where the write puts its temporary file: every attempt fails.
void blockWrites(const std::filesystem::path& store) {
    std::filesystem::create_directories(store.string() + ".new/blocker");
}

TEST_F(ProtectedStoreTest, AWriteThatKeepsFailingGivesUpWithTheFileSystemError) {
    test::waitFor(store.write("key", "old"));
    blockWrites(path);

    test::StderrCapture stderrLines;
    try {
        test::waitFor(store.write("key", "value"));
        ADD_FAILURE() << "the write succeeded";
    } catch (const Error& e) {
        EXPECT_THAT(e.what(), testing::StartsWith("Cannot write " + path.string() + ": "));
    }
    EXPECT_THAT(stderrLines.lines(), IsEmpty());
    EXPECT_EQ(test::waitFor(store.read("key")), "old");
}

TEST_F(ProtectedStoreTest, OverlappingWritesTakeEffectInTheOrderIssued) {
    // The first write fails, waits and tries again; the second must wait its turn.
    test::waitFor(store.write("key", "zero"));
    blockWrites(path);
    QTimer::singleShot(50, [this] { std::filesystem::remove_all(path.string() + ".new"); });

    auto first = store.write("key", "first");
    auto second = store.write("key", "second");
    test::waitFor(std::move(first));
    EXPECT_EQ(test::waitFor(store.read("key")), "first");
    test::waitFor(std::move(second));
    EXPECT_EQ(test::waitFor(store.read("key")), "second");
}

// Where no session bus runs, every question to the Secret Service would try to start one
// (with an X display, through dbus-launch). A stand-in for dbus-launch counts the tries.
TEST_F(ProtectedStoreTest, TheSecretServiceIsAskedOncePerRun) {
    if (!std::filesystem::exists("/etc/machine-id") &&
        !std::filesystem::exists("/var/lib/dbus/machine-id"))
        GTEST_SKIP() << "without a machine id no bus is ever launched";
    const std::filesystem::path bin = std::filesystem::path(std::getenv("HOME")) / "bin";
    const std::filesystem::path calls = bin / "dbus-launch.calls";
    writeFile(bin / "dbus-launch", "#!/bin/sh\necho \"$@\" >> '" + calls.string() + "'\nexit 1\n");
    std::filesystem::permissions(bin / "dbus-launch", std::filesystem::perms::owner_all);
    const test::ScopedEnvironment searchPath{"PATH", bin.string() + ":" + std::getenv("PATH")};
    const test::ScopedEnvironment display{"DISPLAY", ":99"};

    test::StderrCapture stderrLines;
    test::waitFor(store.write("a", "one"));
    test::waitFor(store.write("b", "two"));
    EXPECT_EQ(test::waitFor(store.read("a")), "one");
    test::waitFor(store.write("a", "three"));
    EXPECT_EQ(test::waitFor(store.read("a")), "three");

    std::ifstream in(calls);
    int tries = 0;
    for (std::string line; std::getline(in, line);)
        ++tries;
    EXPECT_EQ(tries, 1);
    EXPECT_THAT(stderrLines.lines(), ElementsAre(HasSubstr("No Secret Service answered")));
}

TEST(ProtectedStoreFolderTest, NoRoamingFolderFailsEveryOperation) {
    const std::string home = std::getenv("HOME");
    const std::string dataHome = std::getenv("XDG_DATA_HOME");
    unsetenv("HOME");
    unsetenv("XDG_DATA_HOME");
    ProtectedStore store;
    try {
        test::waitFor(store.read("x"));
        ADD_FAILURE() << "the read succeeded";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Unable to get application support directory");
    }
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
}

TEST(ProtectedStoreFolderTest, FolderNamesAreMadeSafe) {
    const struct {
        std::string name;
        std::optional<std::string> folder;
    } cases[] = {
        {"Zandivo", "Zandivo"},
        {"a<b>c:d\"e/f\\g|h?i*j", "a_b_c_d_e_f_g_h_i_j"},
        {"Name \t ", "Name"},
        {"Name...", "Name"},
        {"Name. .", "Name. "},
        {"", std::nullopt},
        {" ..", " "},
        {"...", std::nullopt},
        {std::string(300, 'x'), std::string(255, 'x')},
        // Characters, not bytes, are counted.
        {std::string(254, 'x') + "\xc3\xa9\xc3\xa9", std::string(254, 'x') + "\xc3\xa9"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sanitizedFolderName(c.name), c.folder) << c.name;
}

TEST(ProtectedStoreFolderTest, AFolderPathOf261CharactersOrMoreIsNotCreated) {
    const std::filesystem::path base = std::getenv("XDG_DATA_HOME");
    const std::string padding(261 - base.string().size() - 1, 'p');
    ProtectedStore store(base / padding);
    ASSERT_EQ((base / padding).string().size(), 261u);

    test::StderrCapture stderrLines;
    EXPECT_THROW(test::waitFor(store.write("key", "value")), Error);
    stderrLines.lines();
    EXPECT_FALSE(std::filesystem::exists(base / padding));
}

} // namespace
} // namespace zandivo

#include "base/error.h"
#include "core/security/protected_store.h"
#include "platform/data_protection.h"
#include "support/stderr_capture.h"
#include "support/wait_for.h"

#include <QCoro/QCoroTask>
#include <QTimer>
#include <cstdlib>
#include <fstream>
#include <gmock/gmock.h>

namespace zandivo {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

std::string contentOf(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeFile(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string protectedBytes(std::string_view plaintext, const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    const auto bytes = platform::protect(
        {reinterpret_cast<const std::uint8_t*>(plaintext.data()), plaintext.size()}, folder);
    return {bytes.begin(), bytes.end()};
}

std::string decryptedContent(const std::filesystem::path& path) {
    const std::string bytes = contentOf(path);
    const auto plain = platform::unprotect(
        {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, path.parent_path());
    return {plain.begin(), plain.end()};
}

class ProtectedStoreTest : public testing::Test {
protected:
    ProtectedStoreTest() { std::filesystem::remove_all(path.parent_path()); }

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
    test::waitFor(store.write("b", "first"));
    test::waitFor(store.write("a", "second"));
    test::waitFor(store.write("b", "replaced"));

    EXPECT_EQ(test::waitFor(store.read("b")), "replaced");
    EXPECT_EQ(test::waitFor(store.read("a")), "second");
    EXPECT_EQ(decryptedContent(path), R"({"b":"replaced","a":"second"})");
    EXPECT_THAT(contentOf(path), testing::Not(HasSubstr("replaced")));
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

TEST_P(CorruptFileTest, IsReportedDeletedAndFailsTheRead) {
    const CorruptFile& c = GetParam();
    writeFile(path, c.encrypt ? protectedBytes(c.bytes, path.parent_path()) : c.bytes);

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
    EXPECT_THAT(lines.back(), testing::EndsWith(" Delete corrupt file: " + path.string()));
    EXPECT_FALSE(std::filesystem::exists(path));
    // The next read finds no file.
    EXPECT_EQ(test::waitFor(store.read("com.zandivo.server-cert-pem")), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Files, CorruptFileTest,
    testing::Values(
        CorruptFile{"Empty", "", false,
                    "Failed to decrypt data: Failure on CryptUnprotectData() (error 13)",
                    "Failure on CryptUnprotectData()"},
        CorruptFile{"RandomBytes",
                    std::string("\x5a\x44\x50\x31\x93\x11\xfe garbage that is long enough", 34),
                    false, "Failed to decrypt data: Failure on CryptUnprotectData() (error 13)",
                    "Failure on CryptUnprotectData()"},
        CorruptFile{"NotUtf8", "{\"a\":\"\xc3\x28\"}", true,
                    "Failed to decrypt data: Invalid UTF-8", "Invalid UTF-8"},
        CorruptFile{"NotJson", "{\"a\":", true, "Failed to parse JSON: [json.exception.parse_error",
                    "parse error"},
        CorruptFile{"NotAnObject", "[\"a\"]", true,
                    "Failed to parse JSON: Not an object. Delete corrupt file: ",
                    "JSON is not an object."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProtectedStoreTest, AWriteThatKeepsFailingGivesUpWithTheFileSystemError) {
    // Root may write anywhere, so block the file's place with a folder instead.
    std::filesystem::create_directories(path / "blocker");

    test::StderrCapture stderrLines;
    EXPECT_THROW(
        {
            try {
                test::waitFor(store.write("key", "value"));
            } catch (const Error& e) {
                EXPECT_THAT(e.what(), HasSubstr("Cannot write " + path.string()));
                throw;
            }
        },
        Error);
    EXPECT_THAT(stderrLines.lines(),
                testing::Contains(testing::StartsWith("Cannot write " + path.string())).Times(5));
}

TEST_F(ProtectedStoreTest, OverlappingWritesTakeEffectInTheOrderIssued) {
    // The first write meets a blocked file and retries; the second must wait its turn.
    std::filesystem::create_directories(path);
    QTimer::singleShot(150, [this] { std::filesystem::remove_all(path); });

    test::StderrCapture stderrLines;
    auto first = store.write("key", "first");
    auto second = store.write("key", "second");
    test::waitFor(std::move(first));
    test::waitFor(std::move(second));
    stderrLines.lines();

    EXPECT_EQ(test::waitFor(store.read("key")), "second");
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

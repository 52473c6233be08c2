/*
 * Tests readWholeFile and replaceWholeFile in a folder of each test's own under the temporary
 * folder. A missing file reads as nullopt, and each replacement reads back whole. After replacing,
 * the folder holds only the target file. While a file is held open with no sharing, both calls
 * throw Error and the file keeps its old bytes.
 */
#include "base/error.h"
#include "platform/whole_file.h"

#include <windows.h>

#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zandivo::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;
using ::testing::StartsWith;

Bytes bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

// A folder of the test's own under the temporary folder, emptied first.
class WholeFileTest : public ::testing::Test {
protected:
    // The folder is named after the test, so removing it first clears what an earlier run of the
    // same test left.
    WholeFileTest() {
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
    }

    // The file opened as another program might hold it: no sharing at all.
    HANDLE holdExclusively() const {
        // Share mode 0 refuses every other open, for reading or writing, until this handle is
        // closed.
        return CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    }

    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        ("zandivo-whole-file-" +
         std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    const std::filesystem::path file = folder / "store.dat";
};

TEST_F(WholeFileTest, AMissingFileReadsAsAbsentAndAReplacedOneWhole) {
    EXPECT_EQ(readWholeFile(file), std::nullopt);
    replaceWholeFile(file, bytesOf("first"));
    replaceWholeFile(file, bytesOf("second, longer"));
    EXPECT_EQ(readWholeFile(file), bytesOf("second, longer"));
    // An empty block still leaves a file, which reads back as an empty vector rather than nullopt.
    replaceWholeFile(file, {});
    EXPECT_EQ(readWholeFile(file), Bytes{});
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1)
        << "no temporary file is left behind";
}

TEST_F(WholeFileTest, AFileAnotherProgramHoldsIsAnErrorAndStaysAsItWas) {
    replaceWholeFile(file, bytesOf("kept"));
    const HANDLE held = holdExclusively();
    ASSERT_NE(held, INVALID_HANDLE_VALUE);

    try {
        readWholeFile(file);
        ADD_FAILURE() << "read a file another program holds";
    } catch (const Error& error) {
        EXPECT_THAT(error.what(), StartsWith("Cannot read "));
        // The Error carries the system's own code from the failed open.
        EXPECT_EQ(error.code(), ERROR_SHARING_VIOLATION);
    }
    EXPECT_THROW(replaceWholeFile(file, bytesOf("lost")), Error);

    // Closed first, since the read below would otherwise fail with the same sharing error.
    CloseHandle(held);
    EXPECT_EQ(readWholeFile(file), bytesOf("kept"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
}

} // namespace
} // namespace zandivo::platform

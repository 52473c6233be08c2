#include "platform/app_paths.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace zandivo::platform {
namespace {

TEST(RoamingAppDataFolder, IsAnExistingAbsoluteFolder) {
    const std::optional<std::filesystem::path> folder = roamingAppDataFolder();
    ASSERT_TRUE(folder.has_value());
    EXPECT_TRUE(folder->is_absolute()) << folder->string();
    EXPECT_TRUE(std::filesystem::is_directory(*folder)) << folder->string();
}

TEST(ExecutablePath, IsThisTestProgram) {
    const std::filesystem::path path = executablePath();
    EXPECT_TRUE(path.is_absolute()) << path.string();
    EXPECT_EQ(path.filename(), TEST_EXECUTABLE_NAME);
    EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path.string();
}

} // namespace
} // namespace zandivo::platform

#include "platform/app_paths.h"
#include "platform/system_folder.h"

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

TEST(SystemFolder, HoldsTheToolsTheProgramRuns) {
    const std::filesystem::path folder = systemFolder();
    EXPECT_TRUE(folder.is_absolute()) << folder.string();
    for (const char* tool : {"reg.exe", "netsh.exe"})
        EXPECT_TRUE(std::filesystem::is_regular_file(folder / tool)) << (folder / tool).string();
}

} // namespace
} // namespace zandivo::platform

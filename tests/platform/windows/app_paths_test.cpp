#include "platform/app_paths.h"
#include "platform/system_folder.h"

#include <windows.h>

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

// Pipe names are machine-wide: two users, or one user in two sessions, must not meet.
TEST(SingleCopyPlace, IsAPipeNameOfThisSessionAndUser) {
    DWORD session = 0;
    ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &session));
    wchar_t user[257];
    DWORD length = 257;
    ASSERT_TRUE(GetUserNameW(user, &length));

    const SingleCopyPlace place = singleCopyPlace();
    const std::filesystem::path expectedName =
        L"Zandivo-" + std::to_wstring(session) + L"-" + std::wstring(user, length - 1);
    EXPECT_EQ(place.channelName, expectedName.string());
    EXPECT_EQ(place.channelName.find('\\'), std::string::npos);
    EXPECT_EQ(place.lockFile.filename(), expectedName.string() + ".lock");
    EXPECT_TRUE(std::filesystem::is_directory(place.lockFile.parent_path()))
        << place.lockFile.string();
}

} // namespace
} // namespace zandivo::platform

#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zandivo::platform {

// The user's roaming application-data folder (FOLDERID_RoamingAppData on Windows,
// $XDG_DATA_HOME or ~/.local/share on Linux); absent when the system names none.
std::optional<std::filesystem::path> roamingAppDataFolder();

// The full path of the running executable.
std::filesystem::path executablePath();

// One of the program's asset files by name: data/<asset folder>/assets/<name> beside the
// executable; on Linux an installed copy's <prefix>/share/zandivo/assets/<name> when that one
// is missing.
std::filesystem::path assetPath(const std::string& name);

// The executable's version strings (UTF-8), absent when the executable carries none.
struct VersionStrings {
    std::optional<std::string> companyName;
    std::optional<std::string> productName;
};
VersionStrings executableVersionStrings();

// Where the one running copy of the program is found by a later launch, private to the user:
// the local channel's name (a socket path in $XDG_RUNTIME_DIR, else in a 0700 folder of the
// user's own in the temporary folder, on Linux; a pipe name of this logon session and user on
// Windows) and a lock file that settles two launches at the same moment. Fails when no place
// private to the user can be had.
struct SingleCopyPlace {
    std::string channelName;
    std::filesystem::path lockFile;
};
SingleCopyPlace singleCopyPlace();

} // namespace zandivo::platform

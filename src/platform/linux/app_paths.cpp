#include "platform/app_paths.h"

#include "base/error.h"

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace zandivo::platform {
namespace {

std::optional<std::filesystem::path> absoluteEnvPath(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return std::nullopt;
    std::filesystem::path path(value);
    // The XDG rules ignore relative paths.
    if (!path.is_absolute())
        return std::nullopt;
    return path;
}

// The user's runtime folder as the XDG rules name it; without one, a folder of the user's own
// in the temporary folder, which must be nobody else's (another user could have made it first).
std::filesystem::path runtimeFolder() {
    if (auto runtime = absoluteEnvPath("XDG_RUNTIME_DIR"))
        return *runtime;
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("zandivo-" + std::to_string(::getuid()));
    ::mkdir(folder.c_str(), 0700);
    struct stat info = {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::getuid() || (info.st_mode & 077) != 0)
        throw Error("No private runtime folder: " + folder.string() +
                    " is not a folder of this user's alone");
    return folder;
}

} // namespace

std::optional<std::filesystem::path> roamingAppDataFolder() {
    if (auto dataHome = absoluteEnvPath("XDG_DATA_HOME"))
        return dataHome;
    if (auto home = absoluteEnvPath("HOME"))
        return *home / ".local" / "share";
    return std::nullopt;
}

std::filesystem::path executablePath() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

std::filesystem::path assetPath(const std::string& name) {
    const auto executableDir = executablePath().parent_path();
    const auto beside = executableDir / "data" / ZANDIVO_ASSET_FOLDER / "assets" / name;
    const auto installed = executableDir.parent_path() / "share" / "zandivo" / "assets" / name;
    if (!std::filesystem::exists(beside) && std::filesystem::exists(installed))
        return installed;
    return beside;
}

VersionStrings executableVersionStrings() {
    return {ZANDIVO_COMPANY_NAME, ZANDIVO_PRODUCT_NAME};
}

SingleCopyPlace singleCopyPlace() {
    const std::filesystem::path folder = runtimeFolder();
    return {(folder / "zandivo").string(), folder / "zandivo.lock"};
}

} // namespace zandivo::platform

#include "platform/app_paths.h"

#include <cstdlib>
#include <system_error>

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

} // namespace zandivo::platform

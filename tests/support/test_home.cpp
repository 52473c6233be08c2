/*
 * Makes a private temporary folder with data, config, cache and runtime subfolders, points HOME
 * and the four XDG variables at them, and deletes the whole tree on destruction.
 */
#include "support/test_home.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace zandivo::test {

TestHome::TestHome() {
    // mkdtemp overwrites the trailing XXXXXX of this buffer in place, so the string names the
    // created folder afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "zandivo-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary HOME");
    _path = pattern;
    for (const auto* sub : {"data", "config", "cache", "runtime"})
        std::filesystem::create_directories(_path / sub);
    // The runtime folder is the user's alone, as the XDG rules require.
    std::filesystem::permissions(_path / "runtime", std::filesystem::perms::owner_all);
    setenv("HOME", _path.c_str(), 1);
    setenv("XDG_DATA_HOME", (_path / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (_path / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (_path / "cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (_path / "runtime").c_str(), 1);
}

TestHome::~TestHome() {
    std::error_code ignored;
    // Errors are swallowed so the destructor never throws, and owner rights are restored first so
    // the tree can be removed.
    std::filesystem::permissions(_path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(_path, ignored);
}

} // namespace zandivo::test

#pragma once

#include <filesystem>

namespace zandivo::test {

// Points HOME, XDG_{DATA,CONFIG,CACHE}_HOME and XDG_RUNTIME_DIR at a fresh temporary folder,
// so tests never touch the real user's files nor meet the user's running copy of the program.
// Removed again on destruction.
class TestHome {
public:
    TestHome();
    ~TestHome();
    TestHome(const TestHome&) = delete;
    TestHome& operator=(const TestHome&) = delete;

    const std::filesystem::path& path() const { return _path; }

private:
    std::filesystem::path _path;
};

} // namespace zandivo::test

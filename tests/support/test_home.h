#pragma once

#include <filesystem>

namespace zandivo::test {

// Points HOME and XDG_{DATA,CONFIG,CACHE}_HOME at a fresh temporary folder, so tests
// never touch the real user's files. Removed again on destruction.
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

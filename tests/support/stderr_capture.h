#pragma once

#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace zandivo::test {

// Collects what the code under test writes to standard error, as lines.
class StderrCapture {
public:
    StderrCapture() { testing::internal::CaptureStderr(); }
    ~StderrCapture() {
        if (!_taken)
            testing::internal::GetCapturedStderr();
    }

    std::vector<std::string> lines() {
        _taken = true;
        std::istringstream text(testing::internal::GetCapturedStderr());
        std::vector<std::string> result;
        for (std::string line; std::getline(text, line);)
            result.push_back(line);
        return result;
    }

private:
    bool _taken = false;
};

} // namespace zandivo::test

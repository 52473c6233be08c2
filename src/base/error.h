#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace zandivo {

// The one error type of the program: a message and, for failures reported by the
// operating system in the Windows manner, the numeric error code.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message)
        : std::runtime_error(message) {}
    Error(const std::string& message, unsigned long code)
        : std::runtime_error(message + " (error " + std::to_string(code) + ")")
        , _code(code) {}

    std::optional<unsigned long> code() const { return _code; }

private:
    std::optional<unsigned long> _code;
};

} // namespace zandivo

/*
 * Keeps the variable's earlier value, if it had one. On destruction it puts that value back, or
 * unsets the variable when there was none. Only the name pointer is stored, so the string it
 * points to must outlive the object.
 */
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace zandivo::test {

// Sets (or, given nothing, removes) one environment variable for its lifetime.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const std::optional<std::string>& value)
        : _name(name) {
        if (const char* old = std::getenv(name))
            _old = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~ScopedEnvironment() {
        if (_old)
            setenv(_name, _old->c_str(), 1);
        else
            unsetenv(_name);
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const char* _name;
    std::optional<std::string> _old;
};

} // namespace zandivo::test

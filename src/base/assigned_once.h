#pragma once

#include "base/error.h"

#include <memory>
#include <string>

namespace zandivo {

// A component that comes to life part way through start-up: set exactly once, and never
// read before then. Breaking either rule is a programming error naming the field.
template <typename T> class AssignedOnce {
public:
    explicit AssignedOnce(const char* name)
        : _name(name) {}

    void assign(std::unique_ptr<T> value) {
        if (_value)
            throw Error(std::string(_name) + " is already set");
        _value = std::move(value);
    }
    T& operator*() const {
        if (!_value)
            throw Error(std::string(_name) + " is not set yet");
        return *_value;
    }
    T* operator->() const { return &**this; }

private:
    const char* _name;
    std::unique_ptr<T> _value;
};

} // namespace zandivo

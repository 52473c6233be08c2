#pragma once

#include "models/strict_json.h"

#include <string>

namespace zandivo {

// The phone's answer to a challenge: the PIN as the user typed it, compared as text.
class PinResponse {
public:
    explicit PinResponse(std::string pin)
        : _pin(std::move(pin)) {}

    // Fails with a zandivo::Error unless "pin" is a string (a number is refused: leading zeros
    // matter).
    static PinResponse fromJson(const Json& object);

    const std::string& pin() const { return _pin; }

private:
    std::string _pin;
};

} // namespace zandivo

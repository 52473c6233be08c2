#pragma once

#include "models/strict_json.h"

#include <cstdint>
#include <optional>
#include <string>

namespace zandivo {

// One command of an approved phone.
class RemoteCommand {
public:
    explicit RemoteCommand(std::string type, std::optional<std::int64_t> seconds = std::nullopt,
                           std::optional<double> step = std::nullopt)
        : _type(std::move(type))
        , _seconds(seconds)
        , _step(step) {}

    // Fails with a zandivo::Error on a missing or non-string "type" or a non-number
    // "seconds"/"step".
    static RemoteCommand fromJson(const Json& object);

    const std::string& type() const { return _type; }
    // Truncated toward zero, saturated at the 64-bit bounds.
    std::optional<std::int64_t> seconds() const { return _seconds; }
    std::optional<double> step() const { return _step; }

private:
    std::string _type;
    std::optional<std::int64_t> _seconds;
    std::optional<double> _step;
};

} // namespace zandivo

/*
 * Reads typed members of a JSON object and turns each missing, null or mistyped value into an
 * Error that names the key. The optional reads go through one lookup that treats a missing key and
 * a null value alike as absent. The integer read clamps any JSON number into the signed 64-bit
 * range and truncates fractions toward zero.
 */
#include "models/json_fields.h"

#include "base/error.h"

#include <cmath>
#include <limits>

namespace zandivo {
namespace {

[[noreturn]] void wrongType(const std::string& key, const char* expected, const Json& value) {
    throw Error("\"" + key + "\" must be " + expected + ", not " + value.type_name());
}

// The member's value, or null when the key is missing or null.
const Json* presentMember(const Json& object, const std::string& key) {
    const auto member = object.find(key);
    if (member == object.end() || member->is_null())
        return nullptr;
    return &*member;
}

std::int64_t saturatedInteger(const Json& number, const std::string& key) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    // Integers stored as signed always fit as they are; unsigned ones are checked apart because
    // they can exceed the signed maximum.
    if (number.is_number_integer() && !number.is_number_unsigned())
        return number.get<std::int64_t>();
    if (number.is_number_unsigned()) {
        const auto value = number.get<std::uint64_t>();
        // Example: 18446744073709551615 becomes the int64 maximum instead of wrapping to a
        // negative value.
        return value > static_cast<std::uint64_t>(max) ? max : static_cast<std::int64_t>(value);
    }
    const auto value = number.get<double>();
    if (std::isnan(value))
        throw Error("\"" + key + "\" is not a number");
    // 2^63 is exact as a double; anything from there on (or below -2^63) does not fit.
    if (value >= 0x1p63)
        return max;
    if (value < -0x1p63)
        return min;
    return static_cast<std::int64_t>(value);
}

} // namespace

std::string requiredString(const Json& object, const std::string& key) {
    const auto member = object.find(key);
    // Unlike the optional reads, a null value counts as present here, so it fails as the wrong
    // type.
    if (member == object.end())
        throw Error("Missing \"" + key + "\"");
    if (!member->is_string())
        wrongType(key, "a string", *member);
    return member->get<std::string>();
}

std::optional<std::string> optionalString(const Json& object, const std::string& key) {
    const Json* value = presentMember(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        wrongType(key, "a string", *value);
    return value->get<std::string>();
}

std::optional<double> optionalNumber(const Json& object, const std::string& key) {
    const Json* value = presentMember(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_number())
        wrongType(key, "a number", *value);
    // An integer member is returned as a double as well.
    return value->get<double>();
}

std::optional<std::int64_t> optionalInteger(const Json& object, const std::string& key) {
    const Json* value = presentMember(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_number())
        wrongType(key, "a number", *value);
    return saturatedInteger(*value, key);
}

} // namespace zandivo

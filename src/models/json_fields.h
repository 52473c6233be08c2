#pragma once

#include "models/strict_json.h"

#include <cstdint>
#include <optional>
#include <string>

// Typed reads of one member of a decoded JSON object, shared by every record's decoder.
// Each failure is a zandivo::Error that names the key.
namespace zandivo {

// A string that must be present; missing, null or another type fails.
std::string requiredString(const Json& object, const std::string& key);

// Missing or null: absent. Present with another type: fails.
std::optional<std::string> optionalString(const Json& object, const std::string& key);
std::optional<double> optionalNumber(const Json& object, const std::string& key);

// A number truncated toward zero; beyond the 64-bit range it saturates at the nearest bound.
std::optional<std::int64_t> optionalInteger(const Json& object, const std::string& key);

} // namespace zandivo

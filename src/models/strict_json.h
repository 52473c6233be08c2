#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

// Strict decoding of text from outside the program, and compact encoding of ours.
// Every failure is a zandivo::Error whose text comes from the step that failed.
namespace zandivo {

// Objects keep their members in insertion order, so our encodings keep their key order.
using Json = nlohmann::ordered_json;

// Fails on any invalid, overlong, surrogate or truncated sequence (no replacement).
void validateUtf8(std::string_view bytes);

// One JSON value (RFC 8259) from UTF-8 text.
Json parseJson(std::string_view text);

// Bytes to a JSON object: strict UTF-8, then JSON, then an object at the top.
Json parseJsonObject(std::string_view bytes);

// Compact JSON text: no white space, non-ASCII characters written as themselves.
std::string toCompactJson(const Json& value);

} // namespace zandivo

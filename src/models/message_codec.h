#pragma once

#include "models/strict_json.h"

#include <string>
#include <string_view>

// The one road between frame payloads and message records, in both directions.
namespace zandivo {

// Strict UTF-8, one JSON value, an object at the top, then the record's decoder; the first
// step that fails gives the zandivo::Error.
template <typename Record> Record decodeMessage(std::string_view payload) {
    return Record::fromJson(parseJsonObject(payload));
}

// The record's JSON object as compact UTF-8 text.
template <typename Record> std::string encodeMessage(const Record& record) {
    return toCompactJson(record.toJson());
}

} // namespace zandivo

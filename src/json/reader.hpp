#pragma once

#include <simdjson.h>

#include <optional>
#include <string>
#include <string_view>

namespace zelmar::json {

using Element = simdjson::dom::element;

// How the JSON reader names a value it did not expect: "null", "boolean `true`",
// "integer `5`", "floating point `2.5`", "string \"x\"", "map", "sequence".
std::string describe(Element value);

// "invalid type: {found}, expected {expected}".
std::string invalid_type(Element value, std::string_view expected);
// "invalid value: {found}, expected {expected}".
std::string invalid_value(Element value, std::string_view expected);

// The value of `key` in an object, the last one when the key is repeated (as a map-based reader
// keeps it); none when `value` is no object or lacks the key.
std::optional<Element> member(Element value, std::string_view key);

// The compact JSON text of a parsed value (object members in document order).
std::string to_json(Element value);

}  // namespace zelmar::json

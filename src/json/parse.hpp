#pragma once

#include <simdjson.h>

#include <string>
#include <string_view>

namespace zelmar::json {

// Parses one JSON document like `parser.parse`, but reads integers too wide for 64 bits as
// floating-point numbers (as a map-based reader does) instead of refusing the whole document.
// `scratch` holds the rewritten text when that is needed and must outlive `out`.
simdjson::error_code parse_document(simdjson::dom::parser& parser, std::string_view text,
                                    simdjson::dom::element& out, std::string& scratch);
// The same for a string that may already have room for the parser's padding (no copy then).
simdjson::error_code parse_document(simdjson::dom::parser& parser, const std::string& text,
                                    simdjson::dom::element& out, std::string& scratch);

// The text with every integer literal of 19 digits or more (outside strings) given a ".0".
std::string widen_big_integers(std::string_view text);

}  // namespace zelmar::json

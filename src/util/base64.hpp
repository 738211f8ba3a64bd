#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace zelmar::util {

// Standard RFC 4648 alphabet, canonical padding required, no white space, spare bits zero.
// The error names the first fault: "Invalid symbol {byte}, offset {i}.", "Invalid input
// length: {n}", "Invalid last symbol {byte}, offset {i}." or "Invalid padding".
std::expected<std::string, std::string> base64_decode(std::string_view text);

}  // namespace zelmar::util

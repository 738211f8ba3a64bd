#pragma once

#include <string>
#include <string_view>

namespace zelmar::text {

// The lower-case form of one code point by Unicode's simple mapping (itself when it has none).
char32_t simple_lowercase(char32_t code_point);

// Full Unicode lower-casing of UTF-8 text: the simple mappings, U+0130 to "i" + U+0307, and
// capital sigma as final sigma at the end of a word. Ill-formed bytes become U+FFFD.
std::string to_lower(std::string_view text);

}  // namespace zelmar::text

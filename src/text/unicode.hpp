#pragma once

#include <string_view>

namespace zelmar::text {

// `text` without white space at either end, by the Unicode White_Space property: tab to
// carriage return, space, U+0085, the no-break spaces, the typographic spaces, the line and
// paragraph separators and the ideographic space. `text` is UTF-8.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

}  // namespace zelmar::text

#pragma once

#include <string>
#include <string_view>

namespace zelmar::cloud {

// A reply body as text: UTF-8, each ill-formed sequence (its longest well-formed beginning, or
// one byte) replaced by U+FFFD, so the result is always valid UTF-8.
std::string reply_text(std::string_view bytes);

// Whether `bytes` is well-formed UTF-8 throughout.
bool is_utf8(std::string_view bytes);

}  // namespace zelmar::cloud

#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zelmar::text {

void append_utf8(std::string& out, char32_t code_point);

// Bytes received as text: a byte-order mark picks UTF-16 (LE or BE) or is dropped for UTF-8;
// without one the bytes are UTF-8. Ill-formed sequences become U+FFFD, so the result is
// always valid UTF-8.
std::string text_from_bytes(std::string_view bytes);

// The largest position <= `max_bytes` that does not split a character of valid UTF-8 `text`.
std::size_t floor_char_boundary(std::string_view text, std::size_t max_bytes);

}  // namespace zelmar::text

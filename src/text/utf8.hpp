#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zelmar::text {

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

// One step of UTF-8 decoding. An ill-formed sequence is reported with `valid` false and the
// length of its longest well-formed beginning (at least one byte), the unit that one U+FFFD
// replaces.
struct Decoded {
  char32_t code_point = 0;
  std::size_t length = 1;
  bool valid = false;
};

Decoded decode_at(std::string_view text, std::size_t pos);

void append_utf8(std::string& out, char32_t code_point);

// Bytes received as text: a byte-order mark picks UTF-16 (LE or BE) or is dropped for UTF-8;
// without one the bytes are UTF-8. Ill-formed sequences become U+FFFD, so the result is
// always valid UTF-8.
std::string text_from_bytes(std::string_view bytes);

// The largest position <= `max_bytes` that does not split a character of valid UTF-8 `text`.
std::size_t floor_char_boundary(std::string_view text, std::size_t max_bytes);

}  // namespace zelmar::text

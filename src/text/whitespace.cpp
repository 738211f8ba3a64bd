#include "text/whitespace.hpp"

#include "text/utf8.hpp"

namespace zelmar::text {

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Decoded d = decode_at(text, begin);
    if (!d.valid || !is_white_space(d.code_point)) break;
    begin += d.length;
  }
  // Walk forward, remembering where the last character that is not white space ends.
  std::size_t end = begin;
  for (std::size_t pos = begin; pos < text.size();) {
    const Decoded d = decode_at(text, pos);
    pos += d.length;
    if (!d.valid || !is_white_space(d.code_point)) end = pos;
  }
  return text.substr(begin, end - begin);
}

}  // namespace zelmar::text

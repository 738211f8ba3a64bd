#pragma once

#include <string>
#include <string_view>

namespace zelmar::text {

// The Unicode White_Space property (tab to carriage return, space, U+0085, no-break spaces,
// the typographic spaces, line and paragraph separators, ideographic space).
bool is_white_space(char32_t c);

// `text` without white space at either end; `text` must be UTF-8.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

bool is_valid_utf8(std::string_view bytes);

// The code point at `pos` in UTF-8 `text`, advancing `pos` past it; a maximal ill-formed
// subsequence yields U+FFFD and is skipped as one unit.
char32_t decode_next(std::string_view text, std::size_t& pos);

// Decodes bytes as UTF-8, putting one U+FFFD in place of each maximal ill-formed subsequence
// (the replacement the Unicode standard recommends); never fails.
std::string lossy_utf8(std::string_view bytes);

}  // namespace zelmar::text

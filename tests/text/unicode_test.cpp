/*
 * Tests the repair of broken UTF-8 and the trimming of Unicode white space. Each repair row also
 * checks is_valid_utf8, because text that is already valid must come back unchanged and broken
 * text cannot.
 */
#include "text/unicode.hpp"

#include <gtest/gtest.h>

namespace zelmar::text {
namespace {

struct LossyCase {
  const char* name;
  std::string bytes;
  std::string text;
};

// A cut-off but well-started sequence gets one replacement: E2 80 before z gives one. Bytes that
// cannot start or continue a character count singly: A0 may not follow ED, so ED A0 80 gives
// three, and F4 90 80 80 gives four.
TEST(LossyUtf8, ReplacesEachMaximalIllFormedSubsequenceOnce) {
  const LossyCase cases[] = {
      {"valid text passes unchanged", "gr\xC3\xBC\xC3\x9F \xE2\x80\x94 \xF0\x9F\x8E\xA4",
       "gr\xC3\xBC\xC3\x9F \xE2\x80\x94 \xF0\x9F\x8E\xA4"},
      {"lone continuation byte", "a\x80z", "a\xEF\xBF\xBDz"},
      {"truncated three-byte sequence is one replacement", "a\xE2\x80z", "a\xEF\xBF\xBDz"},
      {"truncated at the end", "a\xF0\x9F\x8E", "a\xEF\xBF\xBD"},
      {"overlong lead byte", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate code point", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"NUL is valid", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.bytes), c.text) << c.name;
    EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.text) << c.name;
  }
}

// Inner blanks stay, and text made up only of white space becomes empty.
TEST(Trim, RemovesUnicodeWhiteSpaceOnlyAtTheEnds) {
  const std::pair<const char*, const char*> cases[] = {
      {"  nl\t\r\n", "nl"},
      {"\xC2\xA0x y\xE3\x80\x80", "x y"},  // no-break space, ideographic space
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // zero-width space is not white space
      {"\xE2\x80\xA8\xC2\x85", ""},        // line separator, next line
      {"\xC3\xA9 ", "\xC3\xA9"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(trim(in), out) << in;
}

}  // namespace
}  // namespace zelmar::text

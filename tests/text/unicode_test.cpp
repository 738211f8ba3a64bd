#include "text/unicode.hpp"

#include <gtest/gtest.h>

namespace zelmar::text {
namespace {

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

/*
 * Tests turning unlabelled bytes into UTF-8 and cutting text at character boundaries. A leading
 * byte order mark selects the encoding and is dropped from the result; without one the bytes are
 * taken as UTF-8 and repaired.
 */
#include "text/utf8.hpp"

#include <gtest/gtest.h>

namespace zelmar::text {
namespace {

// U+FFFD in UTF-8, expected wherever the input cannot be decoded.
const std::string kFffd = "\xEF\xBF\xBD";

struct BytesCase {
  const char* name;
  std::string bytes;
  std::string text;
};

class TextFromBytes : public ::testing::TestWithParam<BytesCase> {};

TEST_P(TextFromBytes, DecodesToValidUtf8) {
  EXPECT_EQ(text_from_bytes(GetParam().bytes), GetParam().text);
}

// In the little-endian row the units D83D and DE00 join into U+1F600, the emoji F0 9F 98 80.
// Explicit lengths keep the NUL bytes that a plain literal would end at.
INSTANTIATE_TEST_SUITE_P(
    Table, TextFromBytes,
    ::testing::Values(BytesCase{"PlainUtf8Unchanged", "caf\xC3\xA9 \xE2\x86\x92 \xF0\x9F\x98\x80",
                                "caf\xC3\xA9 \xE2\x86\x92 \xF0\x9F\x98\x80"},
                      BytesCase{"Utf8ByteOrderMarkDropped", "\xEF\xBB\xBF{}", "{}"},
                      BytesCase{"Utf16LittleEndian",
                                std::string("\xFF\xFE{\0\xE9\0=\xD8\x00\xDE", 10),
                                "{\xC3\xA9\xF0\x9F\x98\x80"},
                      BytesCase{"Utf16BigEndian", std::string("\xFE\xFF\0{\0}", 6), "{}"},
                      BytesCase{"Utf16LoneSurrogateAndOddByte",
                                std::string("\xFF\xFE\x00\xD8x\0y", 7), kFffd + "x" + kFffd},
                      BytesCase{"Utf8WithoutMarkRepaired", "a\xE2\x86", "a" + kFffd}),
    [](const auto& info) { return std::string(info.param.name); });

// Offsets 3 and 4 fall inside the arrow and move back to 2. Offset 5 is the end of the text, and
// 99 is cut down to it.
TEST(FloorCharBoundary, NeverSplitsACharacter) {
  const std::string text = "ab\xE2\x86\x92";  // "ab→": the arrow takes bytes 2 to 4
  EXPECT_EQ(floor_char_boundary(text, 0), 0u);
  EXPECT_EQ(floor_char_boundary(text, 2), 2u);
  EXPECT_EQ(floor_char_boundary(text, 3), 2u);
  EXPECT_EQ(floor_char_boundary(text, 4), 2u);
  EXPECT_EQ(floor_char_boundary(text, 5), 5u);
  EXPECT_EQ(floor_char_boundary(text, 99), 5u);
}

}  // namespace
}  // namespace zelmar::text

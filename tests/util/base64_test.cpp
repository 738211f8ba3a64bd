/*
 * Tests a strict Base64 decoder through its decoded bytes and its exact error texts. The small
 * table covers padding, foreign symbols and spare bits; a separate test covers a large input with
 * two errors. Symbols in the messages are decimal byte values and offsets count from zero, so 61
 * stands for '='.
 */
#include "util/base64.hpp"

#include <gtest/gtest.h>

namespace zelmar::util {
namespace {

struct Case {
  const char* name;
  std::string text;
  bool ok;
  std::string result;  // decoded bytes, or the error text
};

class Base64Decode : public ::testing::TestWithParam<Case> {};

TEST_P(Base64Decode, FollowsTheCanonicalRules) {
  const auto& c = GetParam();
  auto r = base64_decode(c.text);
  // On a mismatch, prints whichever side the result holds, since reading the other would be
  // invalid.
  ASSERT_EQ(r.has_value(), c.ok) << (r ? *r : r.error());
  EXPECT_EQ(r ? *r : r.error(), c.result);
}

// Spare bits must be zero. In "QR==" the R is 17, 010001 in binary, and its low four bits do not
// fit in the single output byte, so it is refused where "QQ==" passes. In "QUJ=" the J is 9,
// 001001, with two spare bits of 01.
INSTANTIATE_TEST_SUITE_P(
    Table, Base64Decode,
    ::testing::Values(Case{"Empty", "", true, ""}, Case{"ThreeBytes", "QUJD", true, "ABC"},
                      Case{"TwoBytesPadded", "QUI=", true, "AB"},
                      Case{"OneBytePadded", "QQ==", true, "A"},
                      Case{"AllSymbols", "+/+/", true, "\xfb\xff\xbf"},
                      Case{"TwoBytesUnpadded", "QUI", false, "Invalid padding"},
                      Case{"OneByteShortPad", "QQ=", false, "Invalid padding"},
                      Case{"ExcessPadding", "QUI==", false, "Invalid symbol 61, offset 3."},
                      Case{"LineBreak", "QUJD\nQUJD", false, "Invalid symbol 10, offset 4."},
                      Case{"TrailingLineBreak", "QUJD\n", false, "Invalid symbol 10, offset 4."},
                      Case{"PadInMiddle", "QQ==QUJD", false, "Invalid symbol 61, offset 2."},
                      Case{"Space", "QU JD", false, "Invalid symbol 32, offset 2."},
                      Case{"UrlAlphabet", "QUJ-", false, "Invalid symbol 45, offset 3."},
                      Case{"SingleSymbolGroup", "QUJDQ", false, "Invalid input length: 5"},
                      Case{"PadAfterOneSymbol", "Q===", false, "Invalid symbol 61, offset 1."},
                      Case{"SpareBitsOneByte", "QR==", false, "Invalid last symbol 82, offset 1."},
                      Case{"SpareBitsTwoBytes", "QUJ=", false,
                           "Invalid last symbol 74, offset 2."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Base64DecodeLarge, ReportsTheFirstBadSymbolAcrossParallelSlices) {
  std::string text;
  // 2,400,000 symbols, which decode to 1,800,000 bytes.
  for (int i = 0; i < 600000; ++i) text += "QUJD";
  auto ok = base64_decode(text);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->size(), 1800000u);
  EXPECT_EQ(ok->substr(0, 6), "ABCABC");
  // The later error is planted first; the message must still name the one with the lower offset,
  // '*' (42) at 100003.
  text[2000001] = '!';
  text[100003] = '*';
  EXPECT_EQ(base64_decode(text).error(), "Invalid symbol 42, offset 100003.");
}

}  // namespace
}  // namespace zelmar::util

/*
 * Checks lower-casing at two levels. A table drives to_lower over whole strings, where the result
 * can depend on neighbouring letters or change length. A sweep then compares simple_lowercase,
 * which maps one code point to one, with the C library over the whole Unicode range.
 */
#include "text/unicode_case.hpp"

#include <gtest/gtest.h>
#include <locale.h>
#include <wctype.h>

namespace zelmar::text {
namespace {

// Both texts are plain C strings, so a row cannot contain a NUL.
struct LowerCase {
  const char* name;
  const char* text;
  const char* lower;
};

class ToLower : public ::testing::TestWithParam<LowerCase> {};

TEST_P(ToLower, MapsLikeUnicodeFullLowerCasing) {
  EXPECT_EQ(to_lower(GetParam().text), GetParam().lower);
}

// Capital sigma becomes the final form (CF 82) when a cased letter comes before it and none after
// it, and the medial form (CF 83) otherwise. Apostrophes and combining marks are skipped in that
// search: in the row with Α, Σ, ' and Α the search passes the apostrophe, finds the last Α and
// picks the medial form. U+0130 grows from two bytes to three, as it becomes i plus a combining
// dot.
INSTANTIATE_TEST_SUITE_P(
    Table, ToLower,
    ::testing::Values(
        LowerCase{"AsciiCapitals", "ZELMAR-CLOUD", "zelmar-cloud"},
        LowerCase{"MixedCaseKeepsBlanks", " Zelmar-Cloud ", " zelmar-cloud "},
        LowerCase{"Empty", "", ""},
        LowerCase{"LatinOne", "\xC3\x80\xC3\x89\xC3\x8E\xC3\x95\xC3\x9C",
                  "\xC3\xA0\xC3\xA9\xC3\xAE\xC3\xB5\xC3\xBC"},
        LowerCase{"Cyrillic", "\xD0\x94\xD0\x9E\xD0\x91\xD0\xA0\xD0\xAB\xD0\x99",
                  "\xD0\xB4\xD0\xBE\xD0\xB1\xD1\x80\xD1\x8B\xD0\xB9"},
        LowerCase{"TitleCaseDigraph", "\xC7\x85", "\xC7\x86"},
        LowerCase{"KelvinSignToAsciiK", "\xE2\x84\xAA", "k"},
        LowerCase{"CapitalSharpS", "\xE1\xBA\x9E", "\xC3\x9F"},
        LowerCase{"CherokeeToSmallLetters", "\xE1\x8E\xA0", "\xEA\xAD\xB0"},
        LowerCase{"DeseretOutsideBmp", "\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},
        LowerCase{"Adlam", "\xF0\x9E\xA4\x80", "\xF0\x9E\xA4\xA2"},
        LowerCase{"DottedCapitalIGainsCombiningDot", "\xC4\xB0STANBUL", "i\xCC\x87stanbul"},
        LowerCase{"SigmaEndingWordsIsFinal",
                  "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 \xCE\xA3\xCE\x91\xCE\xA3",
                  "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82 \xCF\x83\xCE\xB1\xCF\x82"},
        LowerCase{"SigmaAloneIsNotFinal", "\xCE\xA3", "\xCF\x83"},
        LowerCase{"SigmaBeforeIgnorableThenLetterIsMedial", "\xCE\x91\xCE\xA3'\xCE\x91",
                  "\xCE\xB1\xCF\x83'\xCE\xB1"},
        LowerCase{"SigmaBeforeCombiningMarkIsFinal", "\xCE\x91\xCE\xA3\xCC\x81",
                  "\xCE\xB1\xCF\x82\xCC\x81"},
        LowerCase{"SigmaAfterCombiningMarkIsFinal", "A\xCC\x81\xCE\xA3", "a\xCC\x81\xCF\x82"},
        LowerCase{"IllFormedBytesReplaced", "A\xFF\xC3", "a\xEF\xBF\xBD\xEF\xBF\xBD"}),
    [](const auto& info) { return std::string(info.param.name); });

// The C library's UTF-8 locale carries the same Unicode mappings; every code point must agree.
TEST(SimpleLowercase, AgreesWithTheCLibraryForEveryCodePoint) {
  // A locale object of its own is passed to towlower_l, so the process-wide locale stays as it
  // was.
  locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  if (!utf8) GTEST_SKIP() << "no C.UTF-8 locale";
  int differences = 0;
  for (char32_t cp = 0; cp < 0x110000; ++cp) {
    // Surrogates are not characters, so they have no case mapping to compare.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const auto expected = static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), utf8));
    // The increment runs only on a mismatch. Every mismatch is counted, but just the first ten are
    // printed, so a broken table does not flood the log.
    if (simple_lowercase(cp) != expected && ++differences <= 10)
      ADD_FAILURE() << std::hex << "U+" << static_cast<unsigned>(cp);
  }
  freelocale(utf8);
  EXPECT_EQ(differences, 0);
}

}  // namespace
}  // namespace zelmar::text

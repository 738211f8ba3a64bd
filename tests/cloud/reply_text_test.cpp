/*
 * Runs reply_text over a table of byte strings and holds is_utf8 to the same rows, so each row
 * checks both functions.
 */
#include "cloud/reply_text.hpp"

#include <gtest/gtest.h>

namespace zelmar::cloud {
namespace {

struct TextCase {
  // Ends up in the test's name, so it must be unique in the table and free of spaces and
  // punctuation.
  const char* name;
  std::string bytes;
  std::string text;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class ReplyText : public ::testing::TestWithParam<TextCase> {};

TEST_P(ReplyText, ReplacesEachIllFormedSequenceOnce) {
  EXPECT_EQ(reply_text(GetParam().bytes), GetParam().text);
  // Well-formed means left unchanged, so a U+FFFD already in the input still counts as valid.
  EXPECT_EQ(is_utf8(GetParam().bytes), GetParam().bytes == GetParam().text);
}

const std::string kR = "\xEF\xBF\xBD";

// Bytes that could begin a character share one replacement: E2 82 before z gives one. ED cannot be
// followed by A0, so ED A0 80 gives three.
INSTANTIATE_TEST_SUITE_P(
    Bytes, ReplyText,
    ::testing::Values(TextCase{"Empty", "", ""},
                      TextCase{"WellFormedKeepsEveryByte", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x94\x91",
                               "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x94\x91"},
                      TextCase{"NulIsText", std::string("a\0b", 3), std::string("a\0b", 3)},
                      TextCase{"LoneContinuationByte", "a\x80z", "a" + kR + "z"},
                      TextCase{"Latin1Byte", "caf\xE9", "caf" + kR},
                      TextCase{"TruncatedSequenceIsOneReplacement", "\xE2\x82z", kR + "z"},
                      TextCase{"TruncatedAtEnd", "x\xF0\x9F\x94", "x" + kR},
                      TextCase{"OverlongFormEachByte", "\xC0\xAF", kR + kR},
                      TextCase{"SurrogateEachByte", "\xED\xA0\x80", kR + kR + kR},
                      TextCase{"AboveUnicodeRange", "\xF4\x90\x80\x80", kR + kR + kR + kR},
                      TextCase{"ReplacementCharacterItself", "\xEF\xBF\xBD", "\xEF\xBF\xBD"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace zelmar::cloud

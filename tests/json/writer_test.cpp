/*
 * Checks the JSON text written for doubles, for quoted strings and for a nested document. Doubles
 * run through a table of value and text pairs; the document is built by chained calls on a Writer,
 * which puts its output into a string the caller holds.
 */
#include "json/writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zelmar::json {
namespace {

struct DoubleCase {
  double value;
  const char* text;
};

class FormatDouble : public ::testing::TestWithParam<DoubleCase> {};

TEST_P(FormatDouble, WritesShortestRoundTripWithFractionKept) {
  EXPECT_EQ(format_double(GetParam().value), GetParam().text);
}

// Whole numbers keep ".0" so they read back as floats. 1e15 is still written out while 1e16 takes
// an exponent; infinity and NaN have no JSON form and become null.
INSTANTIATE_TEST_SUITE_P(
    Table, FormatDouble,
    ::testing::Values(DoubleCase{0.0, "0.0"}, DoubleCase{1.0, "1.0"}, DoubleCase{12.0, "12.0"},
                      DoubleCase{-3.0, "-3.0"}, DoubleCase{0.4, "0.4"},
                      DoubleCase{static_cast<double>(0.4f), "0.4000000059604645"},
                      DoubleCase{static_cast<double>(0.7f), "0.699999988079071"},
                      DoubleCase{83.45, "83.45"}, DoubleCase{1e300, "1e300"},
                      DoubleCase{1.5e-7, "1.5e-7"}, DoubleCase{0.0001, "0.0001"},
                      DoubleCase{1e15, "1000000000000000.0"}, DoubleCase{1e16, "1e16"},
                      DoubleCase{1.25e17, "1.25e17"},
                      DoubleCase{std::numeric_limits<double>::infinity(), "null"},
                      DoubleCase{std::nan(""), "null"}));

TEST(AppendString, EscapesOnlyQuotesBackslashAndControls) {
  EXPECT_EQ(quote("a\"b\\c/d"), R"("a\"b\\c/d")");
  EXPECT_EQ(quote("\b\t\n\f\r\x01\x1f\x7f"), "\"\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\"");
  EXPECT_EQ(quote("caf\xc3\xa9"), "\"caf\xc3\xa9\"");
  // The explicit length 3 carries the NUL in; a view of the bare literal would end after "a".
  EXPECT_EQ(quote(std::string_view("a\0b", 3)), R"("a\u0000b")");
}

TEST(Writer, PlacesCommasAndColons) {
  std::string out;
  Writer w(out);
  w.begin_object().key("a").number(1).key("b").begin_array().null().boolean(true).string("x");
  w.begin_object().end_object().end_array().key("c").number(2.5).end_object();
  EXPECT_EQ(out, R"({"a":1,"b":[null,true,"x",{}],"c":2.5})");
}

}  // namespace
}  // namespace zelmar::json

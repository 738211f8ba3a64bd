#include "json/parse.hpp"

#include <gtest/gtest.h>

namespace zelmar::json {
namespace {

TEST(WidenBigIntegers, TouchesOnlyLongIntegerLiteralsOutsideStrings) {
  EXPECT_EQ(widen_big_integers(R"({"a":99999999999999999999999,"b":-1234567890123456789})"),
            R"({"a":99999999999999999999999.0,"b":-1234567890123456789.0})");
  EXPECT_EQ(widen_big_integers(R"({"a":12,"b":1.5e300,"c":"99999999999999999999999\"1"})"),
            R"({"a":12,"b":1.5e300,"c":"99999999999999999999999\"1"})");
  EXPECT_EQ(widen_big_integers("[12345678901234567890e2]"), "[12345678901234567890e2]");
  // Long fractions and exponents belong to their number; they are no integers of their own.
  EXPECT_EQ(widen_big_integers("[1.12345678901234567890,2e1234567890123456789]"),
            "[1.12345678901234567890,2e1234567890123456789]");
}

TEST(ParseDocument, ReadsTooWideIntegersAsFloats) {
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  std::string scratch;
  ASSERT_EQ(parse_document(parser, std::string_view(R"({"x":99999999999999999999999,"n":25})"), doc,
                           scratch),
            simdjson::SUCCESS);
  EXPECT_DOUBLE_EQ(double(doc["x"].get_double()), 1e23);
  EXPECT_EQ(int64_t(doc["n"].get_int64()), 25);
  // A long fraction beside a too-wide integer does not spoil the document.
  ASSERT_EQ(
      parse_document(
          parser, std::string_view(R"({"x":99999999999999999999999,"f":0.12345678901234567890})"),
          doc, scratch),
      simdjson::SUCCESS);
  EXPECT_DOUBLE_EQ(double(doc["f"].get_double()), 0.1234567890123456789);
  // Broken numbers stay broken.
  EXPECT_NE(parse_document(parser, std::string_view(R"({"x":01})"), doc, scratch),
            simdjson::SUCCESS);
}

}  // namespace
}  // namespace zelmar::json

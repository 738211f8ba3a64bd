/*
 * Parses JSON texts with simdjson, turns them into a Value and compares what to_string writes
 * back: key order, repeated keys and number kinds.
 */
#include "json/value.hpp"

#include <gtest/gtest.h>

namespace zelmar::json {
namespace {

Value parse(std::string text) {
  static simdjson::dom::parser parser;
  return from_element(parser.parse(text));
}

TEST(JsonValue, WritesObjectKeysInAscendingByteOrderAtEveryLevel) {
  const Value v =
      parse(R"({"b":1,"a":[{"z":true,"y":null}],"B":"x","\u00e9":2.5,"aa":{"d":-1,"c":{}}})");
  // "B" (0x42) sorts before "a" (0x61), and é, written as bytes C3 A9, after the ASCII keys.
  EXPECT_EQ(to_string(v),
            "{\"B\":\"x\",\"a\":[{\"y\":null,\"z\":true}],\"aa\":{\"c\":{},\"d\":-1},\"b\":1,"
            "\"\xC3\xA9\":2.5}");
}

TEST(JsonValue, KeepsTheLastOfRepeatedKeys) {
  EXPECT_EQ(to_string(parse(R"({"k":1,"j":0,"k":2})")), R"({"j":0,"k":2})");
}

TEST(JsonValue, KeepsScalarsAndNumberKinds) {
  EXPECT_EQ(to_string(parse(R"([false,0,"",1.0,18446744073709551615,-9223372036854775808,1e300])")),
            R"([false,0,"",1.0,18446744073709551615,-9223372036854775808,1e300])");
  // Widening 0.4F keeps its rounding error.
  EXPECT_EQ(to_string(Value(static_cast<double>(0.4F))), "0.4000000059604645");
}

}  // namespace
}  // namespace zelmar::json

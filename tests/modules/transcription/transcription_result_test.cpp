/*
 * Compares the whole string that to_json writes for a filled and for a default-constructed result,
 * so key order, spacing, escapes and number format are pinned together.
 */
#include "modules/transcription/transcription_result.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace zelmar::transcription {
namespace {

TEST(TranscriptionResultJson, WritesCompactObjectWithShortestTimesAndNullSpeakers) {
  // 0.1 + 0.2 is not exactly 0.3 as a double, so the shortest text that reads back to the same
  // value is 0.30000000000000004. Infinity has no JSON number and becomes null.
  const TranscriptionResult result{"He said \"hi\"\n",
                                   {
                                       {0.0, 1.5, std::nullopt, "x"},
                                       {12.0, 0.1 + 0.2, " A ", "caf\xC3\xA9\t/"},
                                       {std::numeric_limits<double>::infinity(), 1e21, "B", ""},
                                   }};
  EXPECT_EQ(to_json(result),
            R"({"text":"He said \"hi\"\n","segments":[)"
            R"({"start":0.0,"end":1.5,"speaker":null,"text":"x"},)"
            R"({"start":12.0,"end":0.30000000000000004,"speaker":" A ","text":"café\t/"},)"
            R"({"start":null,"end":1e21,"speaker":"B","text":""}]})");
  EXPECT_EQ(to_json({}), R"({"text":"","segments":[]})");
}

}  // namespace
}  // namespace zelmar::transcription

/*
 * Checks that test_timings_script turns a JSON object of timings into a script that sets a frozen
 * global, and gives no script when the value is null, is not a JSON object or holds nothing
 * usable.
 */
#include "shell/test_timings.hpp"

#include <gtest/gtest.h>

namespace zelmar::shell {
namespace {

struct TimingsCase {
  const char* name;
  const char* value;
  std::optional<QString> script;
};

TEST(TestTimings, PassOnlyKnownPositiveNumbers) {
  // Zero, a number given as a string and an unknown key are all dropped, so "nothing usable"
  // expects no script rather than an empty object.
  const TimingsCase cases[] = {
      {"unset", nullptr, std::nullopt},
      {"not json", "fast", std::nullopt},
      {"not an object", "[1000]", std::nullopt},
      {"nothing usable", R"({"refreshIntervalMs":0,"topUpPollIntervalMs":"5","x":3})",
       std::nullopt},
      {"all three",
       R"({"refreshIntervalMs":2000,"topUpPollIntervalMs":500,"topUpPollTimeoutMs":8000})",
       QStringLiteral(
           "globalThis.__zelmarTestTimings = Object.freeze("
           R"({"refreshIntervalMs":2000,"topUpPollIntervalMs":500,"topUpPollTimeoutMs":8000})"
           ");")},
      {"others dropped",
       R"({"refreshIntervalMs":1500,"alert":"</script>","topUpPollTimeoutMs":-1})",
       QStringLiteral(
           R"(globalThis.__zelmarTestTimings = Object.freeze({"refreshIntervalMs":1500});)")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(test_timings_script(c.value), c.script);
  }
}

}  // namespace
}  // namespace zelmar::shell

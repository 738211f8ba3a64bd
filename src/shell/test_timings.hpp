#pragma once

#include <QString>
#include <optional>

namespace zelmar::shell {

// The environment variable through which end-to-end runs give the page shorter waits (the
// account refresh and the top-up polling), so a test need not sit through five minutes. Only the
// e2e launcher sets it; without it the page keeps its own waits.
inline constexpr char kTestTimingsVariable[] = "ZELMAR_E2E_TIMINGS";

// The script that hands the waits to the page before it loads, for a JSON object of the form
// {"refreshIntervalMs": 2000, "topUpPollIntervalMs": 500, "topUpPollTimeoutMs": 8000}. Only
// those keys with positive numbers pass; none when the value is missing or holds none of them.
std::optional<QString> test_timings_script(const char* value);

}  // namespace zelmar::shell

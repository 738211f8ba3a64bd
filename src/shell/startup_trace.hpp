#pragma once

#include <functional>
#include <string_view>

namespace zelmar::shell {

// Set (to anything) in the environment, start-up writes each step it reaches to the standard
// error stream, for the window's start-up benchmark.
inline constexpr char kStartupTraceVariable[] = "ZELMAR_STARTUP_TRACE";

using StartupTrace = std::function<void(std::string_view step)>;

// One line per step, "zelmar-startup <step> <milliseconds since the epoch>", so the steps line
// up with times taken outside the process; empty when the variable is not set.
StartupTrace startup_trace_from_environment();

}  // namespace zelmar::shell

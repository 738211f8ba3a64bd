/*
 * Reads the environment once and returns either an empty function, which callers must test before
 * calling, or one that prints a step with the wall-clock time.
 */
#include "shell/startup_trace.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace zelmar::shell {

StartupTrace startup_trace_from_environment() {
  if (std::getenv(kStartupTraceVariable) == nullptr) return {};
  return [](std::string_view step) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const double ms = std::chrono::duration<double, std::milli>(now).count();
    // A string_view need not end in a null character, so its length goes along as the precision.
    std::fprintf(stderr, "zelmar-startup %.*s %.3f\n", static_cast<int>(step.size()), step.data(),
                 ms);
    std::fflush(stderr);
  };
}

}  // namespace zelmar::shell

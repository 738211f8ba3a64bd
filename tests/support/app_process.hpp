#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace zelmar::testing {

// Starts `program` (standard output to /dev/null, standard error on a pipe) in the current
// environment, reads what it prints until `marker` appears or `limit` passes, then stops it with
// SIGTERM and waits for it. Returns everything it printed; empty when it could not be started.
std::string run_until_printed(const char* program, std::string_view marker,
                              std::chrono::seconds limit);

}  // namespace zelmar::testing

/*
 * Searches the directories of PATH in order and returns the first match this process may execute,
 * or an empty path when there is none.
 */
#include "support/find_program.hpp"

#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace zelmar::testing {

std::filesystem::path find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const auto candidate = std::filesystem::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

}  // namespace zelmar::testing

#pragma once

#include <filesystem>
#include <string>

namespace zelmar::testing {

// The program's full path from PATH, or empty.
std::filesystem::path find_program(const std::string& name);

}  // namespace zelmar::testing

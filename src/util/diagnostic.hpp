#pragma once

#include <string_view>

namespace zelmar::util {

// Writes `line` and a line feed to the standard error stream in one piece. The application
// runs without a console, so a failed write has nobody to be told about and is ignored.
void diagnostic_line(std::string_view line);

}  // namespace zelmar::util

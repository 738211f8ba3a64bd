/*
 * Copies the line to add its line feed, so one fwrite sends both.
 */
#include "util/diagnostic.hpp"

#include <cstdio>
#include <string>

namespace zelmar::util {

void diagnostic_line(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  (void)!std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace zelmar::util

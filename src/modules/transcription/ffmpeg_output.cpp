/*
 * Turns the outcome of an ffmpeg run into text for error messages: the exit code, and the end of
 * the error output in either order.
 */
#include "modules/transcription/ffmpeg_output.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "text/unicode.hpp"

namespace zelmar::transcription {

namespace {

constexpr std::size_t kTailLines = 3;

std::string join(const std::vector<std::string_view>& lines, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += separator;
    out += lines[i];
  }
  return out;
}

}  // namespace

std::string exit_code_text(std::optional<int> exit_code) {
  return exit_code ? fmt::format("Some({})", *exit_code) : "None";
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    // A last line without a line feed keeps its carriage return.
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return lines;
}

std::string error_tail_newest_first(std::string_view stderr_bytes) {
  // The lines are views into this string, so it must outlive the join.
  const std::string text = text::lossy_utf8(stderr_bytes);
  auto lines = split_lines(text);
  std::reverse(lines.begin(), lines.end());
  // After the reversal the newest lines come first, so shrinking drops the oldest; the minimum
  // keeps a shorter list from being padded with empty lines.
  lines.resize(std::min(lines.size(), kTailLines));
  return join(lines, " | ");
}

std::string error_tail_in_order(std::string_view stderr_bytes) {
  const std::string text = text::lossy_utf8(stderr_bytes);
  auto lines = split_lines(text);
  if (lines.size() > kTailLines) lines.erase(lines.begin(), lines.end() - kTailLines);
  return join(lines, "\n");
}

}  // namespace zelmar::transcription

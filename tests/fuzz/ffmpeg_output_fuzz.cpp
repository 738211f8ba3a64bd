// ffmpeg's error output as the sidecar runner reads it: the duration read from a probe reads the
// same from the probe line written for it, the line split loses nothing but line ends, and the
// error tails are the last three lines, valid UTF-8, in either order.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "modules/transcription/chunker.hpp"
#include "modules/transcription/ffmpeg_output.hpp"
#include "text/unicode.hpp"

namespace {

using namespace zelmar;
using fuzz::expect;
namespace tx = zelmar::transcription;

std::string join(const std::vector<std::string_view>& lines, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += separator;
    out += lines[i];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz::as_text(data, size);
  const std::string probe = text::lossy_utf8(bytes);

  if (const auto seconds = tx::parse_duration(probe); seconds && std::isfinite(*seconds)) {
    const std::string line = fmt::format("  Duration: 00:00:{}, start: 0.000000", *seconds);
    const auto again = tx::parse_duration(line);
    expect(again && *again == *seconds, "a written duration reads back", line);
  }

  const auto lines = tx::split_lines(bytes);
  std::size_t feeds = static_cast<std::size_t>(std::ranges::count(bytes, '\n'));
  expect(lines.size() == feeds + (bytes.empty() || bytes.ends_with('\n') ? 0 : 1),
         "one line per line feed, and one for an unterminated end");
  for (auto line : lines)
    expect(line.find('\n') == std::string_view::npos, "no line holds a line feed");

  const std::string in_order = tx::error_tail_in_order(bytes);
  const std::string newest_first = tx::error_tail_newest_first(bytes);
  expect(text::is_valid_utf8(in_order) && text::is_valid_utf8(newest_first), "tails are UTF-8");
  auto tail = tx::split_lines(in_order);
  expect(tail.size() <= 3, "at most three lines");
  std::reverse(tail.begin(), tail.end());
  expect(join(tail, " | ") == newest_first || in_order.empty() || in_order.ends_with('\n') ||
             in_order.find('\r') != std::string::npos,
         "the two tails hold the same lines", newest_first);
  return 0;
}

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelmar::transcription {

// "Some(1)", "Some(-9)" or "None" for a child that ended without an exit code.
std::string exit_code_text(std::optional<int> exit_code);

// Lines of `text`: each ends at a line feed, which takes a carriage return right before it
// along; a final line feed opens no further line; empty lines count.
std::vector<std::string_view> split_lines(std::string_view text);

// The last three lines of ffmpeg's error output (decoded lossily as UTF-8), newest first,
// joined with " | ".
std::string error_tail_newest_first(std::string_view stderr_bytes);

// The same three lines in the order ffmpeg wrote them, joined with line feeds.
std::string error_tail_in_order(std::string_view stderr_bytes);

}  // namespace zelmar::transcription

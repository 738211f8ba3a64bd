#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "lib/app_handle.hpp"

namespace zelmar::transcription {

// Runs ffmpeg over `path` without writing anything ("-i", path, "-f", "null", "-") and returns
// its whole error output, in which ffmpeg describes the input, whatever its exit code.
std::expected<std::string, std::string> ffmpeg_probe(const AppHandle& app, const std::string& path);

// Seconds from the first "Duration: H:M:S," of a probe's output; none for "N/A" or anything
// unreadable. Every number it reads counts, zero and negative ones too.
std::optional<double> parse_duration(std::string_view probe_output);

// The duration of the file at `path`. When ffmpeg reports none, the file is repackaged once by
// stream copy into "{stem}_fixed.{ext}" beside it, which is measured and then removed.
std::expected<double, std::string> get_audio_duration(const AppHandle& app,
                                                      const std::string& path);

}  // namespace zelmar::transcription

#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace zelmar::testing {

// Runs the ffmpeg sidecar beside the test binary; the error is ffmpeg's own output.
std::expected<void, std::string> run_test_ffmpeg(const std::vector<std::string>& args);

// Writes a sine tone (amplitude 1/8) of `seconds` as 16-bit WAV, or any format the extension
// names; returns `path`.
std::filesystem::path make_tone(const std::filesystem::path& path, double seconds,
                                int sample_rate = 48000, int channels = 2, int frequency = 440);

// The program's full path from PATH, or empty.
std::filesystem::path find_program(const std::string& name);

}  // namespace zelmar::testing

#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace zelmar::testing {

// Writes `seconds` of a 440 Hz tone to `out` with the real ffmpeg beside the test executable;
// `output_args` (codec, rate, channels, container) go right before the output path.
::testing::AssertionResult make_tone(const std::filesystem::path& out, double seconds,
                                     const std::vector<std::string>& output_args = {});

// The same tone written by ffmpeg to a pipe in `format` ("webm", "ogg"), then saved to `out`.
// A container written to a pipe cannot go back to note its duration, so ffmpeg later reports
// the duration of such a WebM file as N/A.
::testing::AssertionResult make_piped_tone(const std::filesystem::path& out, double seconds,
                                           const std::vector<std::string>& output_args,
                                           const std::string& format);

// Runs the real ffmpeg; the output's error text on failure.
::testing::AssertionResult run_real_ffmpeg(const std::vector<std::string>& args);

}  // namespace zelmar::testing

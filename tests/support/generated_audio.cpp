/*
 * Generates audio files for tests by running the ffmpeg sidecar, and looks up programs on PATH.
 */
#include "support/generated_audio.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "platform/process_runner.hpp"

namespace zelmar::testing {

std::expected<void, std::string> run_test_ffmpeg(const std::vector<std::string>& args) {
  platform::SystemProcessRunner runner;
  auto ffmpeg = runner.resolve_sidecar("ffmpeg");
  if (!ffmpeg) return std::unexpected(ffmpeg.error());
  // These options go before the caller's, so stderr holds only error messages and can serve as the
  // returned reason.
  std::vector<std::string> all = {"-hide_banner", "-loglevel", "error"};
  all.insert(all.end(), args.begin(), args.end());
  auto out = runner.run(*ffmpeg, all);
  if (!out) return std::unexpected(out.error());
  // The exit code is optional: a run that ended without one also differs from 0 and counts as
  // failed.
  if (out->exit_code != 0) return std::unexpected(out->stderr_bytes);
  return {};
}

std::filesystem::path make_tone(const std::filesystem::path& path, double seconds, int sample_rate,
                                int channels, int frequency) {
  auto made = run_test_ffmpeg(
      {"-f", "lavfi", "-i",
       fmt::format("sine=frequency={}:sample_rate={}:duration={}", frequency, sample_rate, seconds),
       "-ac", std::to_string(channels), "-y", path.string()});
  // A failed expectation marks the test as failed but lets it continue, so the path is returned
  // even when ffmpeg made no file.
  EXPECT_TRUE(made) << made.error();
  return path;
}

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

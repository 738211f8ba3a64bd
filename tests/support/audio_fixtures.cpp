/*
 * Makes tone files for tests by running ffmpeg on a generated sine input. Both makers build one
 * argument list, input first and the caller's output options after it; one lets ffmpeg write the
 * file, the other collects its standard output and saves that. A failed start and a failed run
 * both come back as a gtest failure with the error text.
 */
#include "support/audio_fixtures.hpp"

#include <fmt/format.h>

#include "platform/process_runner.hpp"
#include "support/temp_dir.hpp"

namespace zelmar::testing {

namespace {

std::vector<std::string> tone_input(double seconds) {
  // ffmpeg applies options to the next file named, so this "-f lavfi" belongs to the input alone.
  // A duration of 0.5 ends the source as "duration=0.5".
  return {"-hide_banner",
          "-loglevel",
          "error",
          "-f",
          "lavfi",
          "-i",
          fmt::format("sine=frequency=440:sample_rate=48000:duration={}", seconds)};
}

std::expected<platform::ProcessOutput, std::string> run(const std::vector<std::string>& args) {
  platform::SystemProcessRunner runner;
  auto program = runner.resolve_sidecar("ffmpeg");
  if (!program) return std::unexpected(program.error());
  return runner.run(*program, args);
}

::testing::AssertionResult check(const std::expected<platform::ProcessOutput, std::string>& out) {
  if (!out) return ::testing::AssertionFailure() << "ffmpeg did not run: " << out.error();
  // The run itself worked here, so the reason is in what ffmpeg wrote to standard error.
  if (out->exit_code != 0)
    return ::testing::AssertionFailure() << "ffmpeg failed: " << out->stderr_bytes;
  return ::testing::AssertionSuccess();
}

}  // namespace

::testing::AssertionResult run_real_ffmpeg(const std::vector<std::string>& args) {
  return check(run(args));
}

::testing::AssertionResult make_tone(const std::filesystem::path& out, double seconds,
                                     const std::vector<std::string>& output_args) {
  auto args = tone_input(seconds);
  args.insert(args.end(), output_args.begin(), output_args.end());
  // Without "-y" ffmpeg would not overwrite an existing file unasked.
  args.insert(args.end(), {"-y", out.string()});
  return run_real_ffmpeg(args);
}

::testing::AssertionResult make_piped_tone(const std::filesystem::path& out, double seconds,
                                           const std::vector<std::string>& output_args,
                                           const std::string& format) {
  auto args = tone_input(seconds);
  args.insert(args.end(), output_args.begin(), output_args.end());
  // A pipe has no file extension to tell the container from, so the format is named.
  args.insert(args.end(), {"-f", format, "pipe:1"});
  auto result = run(args);
  // Returning here also guarantees that the result holds a value when its bytes are saved below.
  if (auto ok = check(result); !ok) return ok;
  write_file(out, result->stdout_bytes);
  return ::testing::AssertionSuccess();
}

}  // namespace zelmar::testing

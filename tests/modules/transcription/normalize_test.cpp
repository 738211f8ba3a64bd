#include "modules/transcription/normalize.hpp"

#include <gtest/gtest.h>

#include "support/command_harness.hpp"
#include "support/fake_sidecar.hpp"
#include "support/temp_dir.hpp"

namespace zelmar::transcription {
namespace {

using testing::FakeSidecar;

struct RunCase {
  const char* name;
  std::optional<int> exit_code;
  std::string stderr_bytes;
  std::string message;
};

TEST(RunFfmpeg, FailedRunCarriesTheLastThreeErrorLinesNewestFirst) {
  const RunCase cases[] = {
      {"four lines", 1, "a\nb\nc\nd\n", "ffmpeg exit Some(1): d | c | b"},
      {"one line without line feed", 1, "x", "ffmpeg exit Some(1): x"},
      {"no error output", 1, "", "ffmpeg exit Some(1): "},
      {"empty line counts", 1, "a\n\nb\n", "ffmpeg exit Some(1): b |  | a"},
      {"carriage returns dropped", 8, "a\r\nb\r\nc\r\n", "ffmpeg exit Some(8): c | b | a"},
      {"negative code", -3, "x\n", "ffmpeg exit Some(-3): x"},
      {"no exit code", std::nullopt, "killed\n", "ffmpeg exit None: killed"},
      {"invalid UTF-8", 1, "bad \xFF byte\n", "ffmpeg exit Some(1): bad \xEF\xBF\xBD byte"},
  };
  for (const auto& c : cases) {
    FakeSidecar sidecar(FakeSidecar::exits(c.exit_code, c.stderr_bytes));
    testing::RecordingEventSink events;
    AppHandle app(sidecar, events);
    auto result = run_ffmpeg(app, {"-i", "x"});
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.message) << c.name;
  }
}

TEST(RunFfmpeg, SucceedsOnExitZeroAndHandsArgumentsOverUnchanged) {
  FakeSidecar sidecar(FakeSidecar::exits(0, "lots of\nchatter\n"));
  testing::RecordingEventSink events;
  AppHandle app(sidecar, events);
  const std::vector<std::string> args = {"-i", "a file with blanks; and $(quotes)", "-y", ""};
  EXPECT_TRUE(run_ffmpeg(app, args));
  EXPECT_EQ(sidecar.calls(), std::vector<std::vector<std::string>>{args});
}

TEST(RunFfmpeg, ReportsSidecarThatCannotBeFoundOrStarted) {
  testing::RecordingEventSink events;
  FakeSidecar unresolvable;
  unresolvable.fail_resolve("no executable path");
  EXPECT_EQ(run_ffmpeg(AppHandle(unresolvable, events), {}).error(),
            "Couldn't locate bundled ffmpeg: no executable path");

  // The real runner, pointed at a program that does not exist.
  class MissingProgram : public platform::ProcessRunner {
    std::expected<std::filesystem::path, std::string> resolve_sidecar(const std::string&) override {
      return "/nonexistent-dir/ffmpeg";
    }
    std::expected<platform::ProcessOutput, std::string> run(
        const std::filesystem::path& program, const std::vector<std::string>& args) override {
      return real.run(program, args);
    }
    platform::SystemProcessRunner real;
  } missing;
  EXPECT_EQ(run_ffmpeg(AppHandle(missing, events), {"-version"}).error(),
            "Failed to run ffmpeg: No such file or directory (os error 2)");
}

TEST(RunFfmpeg, RealFfmpegFailureEndsWithItsLastErrorLine) {
  testing::TempDir dir;
  platform::SystemProcessRunner sidecar;
  testing::RecordingEventSink events;
  const std::string missing = (dir / "missing.wav").string();
  auto result = run_ffmpeg(AppHandle(sidecar, events), {"-i", missing, "-f", "null", "-"});
  ASSERT_FALSE(result);
  EXPECT_TRUE(
      result.error().starts_with("ffmpeg exit Some(1): " + missing + ": No such file or directory"))
      << result.error();
  EXPECT_EQ(result.error().find('\n'), std::string::npos);
}

}  // namespace
}  // namespace zelmar::transcription

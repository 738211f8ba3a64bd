#include "modules/transcription/chunker.hpp"

#include <gtest/gtest.h>

#include "support/audio_fixtures.hpp"
#include "support/command_harness.hpp"
#include "support/fake_sidecar.hpp"
#include "support/temp_dir.hpp"

namespace zelmar::transcription {
namespace {

namespace fs = std::filesystem;
using testing::FakeSidecar;

struct DurationCase {
  const char* text;
  std::optional<double> seconds;
};

TEST(ParseDuration, ReadsTheFirstDurationLabel) {
  const DurationCase cases[] = {
      {"Input #0\n  Duration: 00:01:23.45, start: 0.000000, bitrate: 128 kb/s\n", 83.45},
      {"Duration: 123:00:00.00, start", 442800.0},
      {"Duration: 1.5:0:0, x", 5400.0},
      {"Duration: 00:00:07.25", 7.25},
      {"Duration: 00:00:00.00, start", 0.0},
      {"Duration: -1:00:00, start", -3600.0},
      {"Duration: +1:1e1:.5, start", 3600.0 + 600.0 + 0.5},
      {"Duration: 00:01:5., start", 65.0},
      {"Duration: 00 :01:02.5, start", 62.5},
      {"Duration:\xC2\xA0"
       "00:00:01.5\xE3\x80\x80, start",
       1.5},
      {"Duration: N/A, bitrate: N/A", std::nullopt},
      {"Duration: n/a, start", std::nullopt},
      {"Duration: N/A, start\nDuration: 00:00:01.00, start", std::nullopt},
      {"no duration here", std::nullopt},
      {"duration: 00:00:01.00, start", std::nullopt},
      {"Duration: 01:02, start", std::nullopt},
      {"Duration: 1:2:3:4, start", std::nullopt},
      {"Duration: 00:01:02:, start", std::nullopt},
      {"Duration: 00: 01:02.5, start", std::nullopt},
      {"Duration: 00:01 :02.5, start", std::nullopt},
      {"Duration: 00:01:02.5s, start", std::nullopt},
      {"Duration: 0x1:00:00, start", std::nullopt},
      {"Duration: inf:00:00, start", std::nullopt},
      {"Duration: 00::02, start", std::nullopt},
      {"Duration: ", std::nullopt},
  };
  for (const auto& c : cases) {
    auto seconds = parse_duration(c.text);
    ASSERT_EQ(seconds.has_value(), c.seconds.has_value()) << c.text;
    if (seconds) {
      EXPECT_DOUBLE_EQ(*seconds, *c.seconds) << c.text;
    }
  }
}

class AudioDurationTest : public ::testing::Test {
 protected:
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
      if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::TempDir dir;
  testing::RecordingEventSink events;
};

TEST_F(AudioDurationTest, MeasuresAFileWithoutRepackaging) {
  ASSERT_TRUE(testing::make_tone(dir / "tone.wav", 2));
  testing::RecordingSidecar sidecar;
  auto seconds = get_audio_duration(AppHandle(sidecar, events), (dir / "tone.wav").string());
  ASSERT_TRUE(seconds) << seconds.error();
  EXPECT_DOUBLE_EQ(*seconds, 2.0);
  EXPECT_EQ(sidecar.calls().size(), 1u);
}

TEST_F(AudioDurationTest, RepackagesAFileWithoutDurationIntoACopyItRemoves) {
  fs::create_directory(dir / "in");
  // A WebM written to a pipe carries no duration; a file without extension gets "webm".
  for (const std::string name : {"take.webm", "take"}) {
    SCOPED_TRACE(name);
    const fs::path input = dir / "in" / name;
    ASSERT_TRUE(testing::make_piped_tone(input, 3, {"-c:a", "libopus"}, "webm"));
    testing::RecordingSidecar sidecar;
    auto seconds = get_audio_duration(AppHandle(sidecar, events), input.string());
    ASSERT_TRUE(seconds) << seconds.error();
    EXPECT_NEAR(*seconds, 3.0, 0.05);
    const std::string copy = (dir / "in" / "take_fixed.webm").string();
    const auto calls = sidecar.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1], (std::vector<std::string>{"-i", input.string(), "-c", "copy", "-y", copy}));
    EXPECT_EQ(calls[2], (std::vector<std::string>{"-i", copy, "-f", "null", "-"}));
    EXPECT_EQ(files(), std::vector<std::string>{name});
    fs::remove(input);
  }
}

TEST_F(AudioDurationTest, FileThatIsNotAudioFailsInTheRepackagingAndLeavesNothing) {
  testing::write_file(dir / "junk.bin", std::string(5000, '\x17'));
  platform::SystemProcessRunner sidecar;
  auto seconds = get_audio_duration(AppHandle(sidecar, events), (dir / "junk.bin").string());
  ASSERT_FALSE(seconds);
  EXPECT_TRUE(seconds.error().starts_with("ffmpeg remux failed (exit Some(1)): "))
      << seconds.error();
  EXPECT_NE(seconds.error().find("Invalid data found when processing input"), std::string::npos);
  EXPECT_EQ(files(), std::vector<std::string>{"junk.bin"});
}

// Scripted ffmpeg: probes answer `probe_output` in turn; a repackaging run writes its output
// file and then exits with `remux_exit`.
FakeSidecar::Script scripted(std::vector<std::string> probe_output, int remux_exit,
                             std::string remux_stderr = "") {
  auto probes = std::make_shared<std::vector<std::string>>(std::move(probe_output));
  return [=](const std::vector<std::string>& args) -> FakeSidecar::Outcome {
    if (args.size() == 6 && args[2] == "-c") {
      testing::write_file(args[5], "partial");
      return platform::ProcessOutput{remux_exit, "", remux_stderr};
    }
    std::string out = probes->empty() ? "" : probes->front();
    if (!probes->empty()) probes->erase(probes->begin());
    return platform::ProcessOutput{1, "", out};
  };
}

TEST_F(AudioDurationTest, ScriptedOutcomes) {
  const std::string input = (dir / "rec.ogg").string();
  testing::write_file(input, "x");
  struct Case {
    const char* name;
    FakeSidecar::Script script;
    std::expected<double, std::string> result;
    std::size_t runs;
  } cases[] = {
      {"zero duration needs no repackaging", scripted({"  Duration: 00:00:00.00, start"}, 0), 0.0,
       1},
      {"still no duration after repackaging", scripted({"Duration: N/A,", "Duration: N/A,"}, 0),
       std::unexpected(
           "ffmpeg could not determine duration even after remux — file may be corrupt"),
       3},
      {"repackaging exits with an error", scripted({"Duration: N/A,"}, 1, "x\ny\nz\n"),
       std::unexpected("ffmpeg remux failed (exit Some(1)): z | y | x"), 2},
      {"repackaging exits with a negative code", scripted({""}, -1),
       std::unexpected("ffmpeg remux failed (exit Some(-1)): "), 2},
      {"probe cannot run",
       [](const std::vector<std::string>&) -> FakeSidecar::Outcome {
         return std::unexpected("spawn refused");
       },
       std::unexpected("Failed to run ffmpeg probe: spawn refused"), 1},
      {"repackaging cannot run",
       [](const std::vector<std::string>& args) -> FakeSidecar::Outcome {
         if (args[2] == "-c") return std::unexpected("spawn refused");
         return platform::ProcessOutput{0, "", "no label"};
       },
       std::unexpected("Failed to run ffmpeg remux: spawn refused"), 2},
  };
  for (auto& c : cases) {
    FakeSidecar sidecar(c.script);
    auto result = get_audio_duration(AppHandle(sidecar, events), input);
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(sidecar.calls().size(), c.runs) << c.name;
    EXPECT_EQ(files(), std::vector<std::string>{"rec.ogg"}) << c.name;
  }

  FakeSidecar unresolvable;
  unresolvable.fail_resolve("no exe");
  EXPECT_EQ(get_audio_duration(AppHandle(unresolvable, events), input).error(),
            "Couldn't locate bundled ffmpeg: no exe. Try reinstalling Zelmar Quarn.");
}

TEST_F(AudioDurationTest, ProbeReturnsTheErrorOutputWhateverTheExitCode) {
  platform::SystemProcessRunner sidecar;
  const std::string missing = (dir / "missing.wav").string();
  auto probe = ffmpeg_probe(AppHandle(sidecar, events), missing);
  ASSERT_TRUE(probe) << probe.error();
  EXPECT_NE(probe->find(missing + ": No such file or directory"), std::string::npos) << *probe;
}

}  // namespace
}  // namespace zelmar::transcription

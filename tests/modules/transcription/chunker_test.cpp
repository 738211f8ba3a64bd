/*
 * Checks how the length of an audio file is read from ffmpeg's error output and how a file too
 * large to upload is cut into parts. Parsing is tested on plain text. The fixture's tests call
 * get_audio_duration, ffmpeg_probe and split_into_chunks with an app handle around a process
 * runner: the real ffmpeg, a recording one, or a scripted fake that tells probes, repackaging runs
 * and cuts apart by their arguments. After a run the tests list the files left behind, since each
 * outcome has to clear away its intermediate files.
 */
#include "modules/transcription/chunker.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/app_handle.hpp"
#include "support/audio_fixtures.hpp"
#include "support/fake_sidecar.hpp"
#include "support/recording_event_sink.hpp"
#include "support/temp_dir.hpp"

namespace zelmar::transcription {
namespace {

namespace fs = std::filesystem;
using testing::FakeSidecar;

// One piece of ffmpeg output and the seconds to be read from it; nullopt means that no duration
// can be read, which is not the same as a duration of zero.
struct DurationCase {
  const char* text;
  std::optional<double> seconds;
};

// The value is hours, minutes and seconds, each read as a decimal number: 1.5:0:0 gives 1.5 * 3600
// = 5400, and +1:1e1:.5 gives 3600 + 10 * 60 + 0.5 = 4200.5. There must be exactly three fields,
// and words such as inf or hexadecimal digits are refused. Blanks around the value are dropped,
// Unicode ones included, and one after the hours is accepted, but not one beside the minutes. The
// label is case-sensitive and its first occurrence decides, even when that says N/A and a later
// one holds a time.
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
    // Stops the test on a mismatch, so that neither optional is dereferenced while empty.
    ASSERT_EQ(seconds.has_value(), c.seconds.has_value()) << c.text;
    if (seconds) {
      EXPECT_DOUBLE_EQ(*seconds, *c.seconds) << c.text;
    }
  }
}

class ChunkerTest : public ::testing::Test {
 protected:
  // Walks the whole tree, and the temporary directory lies inside it, so a forgotten intermediate
  // file shows up next to the inputs. The names are sorted because directory iteration has no
  // defined order.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
      if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // `path` with the temporary directory shown as "tmp", its UUIDs masked.
  std::string shown(const fs::path& path) const {
    // The masked UUIDs read as U, so random names can be compared with fixed text. A file outside
    // the temporary directory would show up with ".." in its path and fail the comparison.
    return testing::masked_uuids(("tmp" / fs::relative(path, tmp_.path())).string());
  }

  // Must be declared before tmp_, which is initialised from it. Members are destroyed in reverse
  // order, so the outer directory goes last.
  testing::TempDir dir;
  // Derived files go to the temporary directory, here a folder of the test's own.
  testing::RecordingsFolder tmp_{dir / "state"};
  testing::RecordingEventSink events;
};

TEST_F(ChunkerTest, MeasuresAFileWithoutRepackaging) {
  ASSERT_TRUE(testing::make_tone(dir / "tone.wav", 2));
  testing::RecordingSidecar sidecar;
  auto seconds =
      get_audio_duration(system_app_handle(sidecar, events), (dir / "tone.wav").string());
  ASSERT_TRUE(seconds) << seconds.error();
  EXPECT_DOUBLE_EQ(*seconds, 2.0);
  // One run means that the first probe gave the length and no copy was made.
  EXPECT_EQ(sidecar.calls().size(), 1u);
}

TEST_F(ChunkerTest, RepackagesAFileWithoutDurationIntoACopyItRemoves) {
  fs::create_directory(dir / "in");
  // A WebM written to a pipe carries no duration; a file without extension gets "webm".
  for (const std::string name : {"take.webm", "take"}) {
    SCOPED_TRACE(name);
    const fs::path input = dir / "in" / name;
    // The container is passed explicitly, since the name "take" has no extension that could tell
    // it.
    ASSERT_TRUE(testing::make_piped_tone(input, 3, {"-c:a", "libopus"}, "webm"));
    testing::RecordingSidecar sidecar;
    auto seconds = get_audio_duration(system_app_handle(sidecar, events), input.string());
    ASSERT_TRUE(seconds) << seconds.error();
    EXPECT_NEAR(*seconds, 3.0, 0.05);
    const auto calls = sidecar.calls();
    // The three runs are a probe of the input, the repackaging, and a probe of the copy.
    ASSERT_EQ(calls.size(), 3u);
    // Never beside the input: a fresh name of ours in the temporary directory, known to the
    // start-up sweep as unfinished for as long as it exists.
    const std::string copy = calls[1].back();
    EXPECT_EQ(shown(copy), "tmp/zelmar_zevuruvov_U_unfinished_U_fixed.webm");
    EXPECT_EQ(calls[1], (std::vector<std::string>{"-i", input.string(), "-c", "copy", "-y", copy}));
    EXPECT_EQ(calls[2], (std::vector<std::string>{"-i", copy, "-f", "null", "-"}));
    // The copy must be gone by the time the function returns, leaving the input as the only file
    // in the tree.
    EXPECT_EQ(files(), std::vector<std::string>{name});
    // Clears the folder for the next name; otherwise the listing in the next round would hold two
    // files.
    fs::remove(input);
  }
}

TEST_F(ChunkerTest, FileThatIsNotAudioFailsInTheRepackagingAndLeavesNothing) {
  testing::write_file(dir / "junk.bin", std::string(5000, '\x17'));
  platform::SystemProcessRunner sidecar;
  auto seconds =
      get_audio_duration(system_app_handle(sidecar, events), (dir / "junk.bin").string());
  ASSERT_FALSE(seconds);
  // The probe of such a file yields no duration, so the repackaging is tried, and its failure is
  // the one reported.
  EXPECT_TRUE(seconds.error().starts_with("ffmpeg remux failed (exit Some(1)): "))
      << seconds.error();
  EXPECT_NE(seconds.error().find("Invalid data found when processing input"), std::string::npos);
  EXPECT_EQ(files(), std::vector<std::string>{"junk.bin"});
}

// Scripted ffmpeg: probes answer `probe_output` in turn; a repackaging run writes its output
// file and then exits with `remux_exit`.
FakeSidecar::Script scripted(std::vector<std::string> probe_output, int remux_exit,
                             std::string remux_stderr = "") {
  // The returned lambda is not mutable, so it could not erase from a vector captured by value. The
  // shared pointer allows that, and copies of the script draw from one common queue.
  auto probes = std::make_shared<std::vector<std::string>>(std::move(probe_output));
  return [=](const std::vector<std::string>& args) -> FakeSidecar::Outcome {
    // A repackaging run has six arguments, -i, input, -c, copy, -y and output, while a probe has
    // five, with -f in the third place.
    if (args.size() == 6 && args[2] == "-c") {
      // Written even when the run is to fail, so that the tests can see a partial output being
      // removed.
      testing::write_file(args[5], "partial");
      return platform::ProcessOutput{remux_exit, "", remux_stderr};
    }
    std::string out = probes->empty() ? "" : probes->front();
    if (!probes->empty()) probes->erase(probes->begin());
    // Exit code 1 goes with each probe answer, even a usable one: the probe is judged by its error
    // output alone.
    return platform::ProcessOutput{1, "", out};
  };
}

TEST_F(ChunkerTest, ScriptedOutcomes) {
  const std::string input = (dir / "rec.ogg").string();
  testing::write_file(input, "x");
  struct Case {
    const char* name;
    FakeSidecar::Script script;
    std::expected<double, std::string> result;
    // Number of ffmpeg runs: 1 when the first probe settles the matter, 2 when the repackaging is
    // the last step, 3 when the copy was probed as well.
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
         // Fails only the repackaging. The probe before it succeeds without a duration label,
         // which is what leads to the repackaging.
         if (args[2] == "-c") return std::unexpected("spawn refused");
         return platform::ProcessOutput{0, "", "no label"};
       },
       std::unexpected("Failed to run ffmpeg remux: spawn refused"), 2},
  };
  for (auto& c : cases) {
    FakeSidecar sidecar(c.script);
    auto result = get_audio_duration(system_app_handle(sidecar, events), input);
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(sidecar.calls().size(), c.runs) << c.name;
    EXPECT_EQ(files(), std::vector<std::string>{"rec.ogg"}) << c.name;
  }

  FakeSidecar unresolvable;
  unresolvable.fail_resolve("no exe");
  EXPECT_EQ(get_audio_duration(system_app_handle(unresolvable, events), input).error(),
            "Couldn't locate bundled ffmpeg: no exe. Try reinstalling Zelmar Quarn.");
}

TEST_F(ChunkerTest, ProbeReturnsTheErrorOutputWhateverTheExitCode) {
  platform::SystemProcessRunner sidecar;
  const std::string missing = (dir / "missing.wav").string();
  // ffmpeg fails on a missing file, yet the probe still counts as a success here: an error would
  // mean that ffmpeg could not be run at all.
  auto probe = ffmpeg_probe(system_app_handle(sidecar, events), missing);
  ASSERT_TRUE(probe) << probe.error();
  EXPECT_NE(probe->find(missing + ": No such file or directory"), std::string::npos) << *probe;
}

// A file of `size` bytes that takes no room on disk.
void make_sparse(const fs::path& path, std::uintmax_t size) {
  testing::write_file(path, "");
  fs::resize_file(path, size);
}

// Scripted ffmpeg for cutting: probes report `duration`; cuts write their output, except the
// cut whose start is `failing_start`, which exits 1 with four lines of error output.
FakeSidecar::Script cutting(std::string duration, std::string failing_start = "") {
  return [=](const std::vector<std::string>& args) -> FakeSidecar::Outcome {
    // A probe starts with -i and a cut with -ss, so the first argument tells them apart. In a cut
    // the second argument is the start time, which the next line compares.
    if (args[0] == "-i") return platform::ProcessOutput{1, "", "  Duration: " + duration + ", x"};
    if (args[1] == failing_start) return platform::ProcessOutput{1, "", "l1\nl2\r\nl3\nl4\n"};
    testing::write_file(args.back(), "part");
    return platform::ProcessOutput{0, "", ""};
  };
}

TEST_F(ChunkerTest, PlansPartsOfEqualLengthWithThreeDecimalCuts) {
  // 57,600,000 bytes lasting 1800 s under 24 MiB: parts of 707.7888 s, three of them.
  make_sparse(dir / "rec.mp3", 57'600'000);
  FakeSidecar sidecar(cutting("00:30:00.00"));
  auto cut = split_into_chunks(system_app_handle(sidecar, events), (dir / "rec.mp3").string(), 24);
  ASSERT_TRUE(cut) << cut.error();
  // The limit is 24 * 1024 * 1024 = 25,165,824 bytes, and the factor 0.9 leaves a tenth of it free
  // in each part. At 57,600,000 / 1800 = 32,000 bytes a second this gives 707.7888 s, and 1800 /
  // 707.7888 = 2.54 is rounded up to three parts. The comparison is exact, so the order of the
  // operations matters too.
  EXPECT_EQ(cut->part_length, 24.0 * 1024 * 1024 * 1800 * 0.9 / 57'600'000);
  const auto* parts = &cut->parts;
  ASSERT_EQ(parts->size(), 3u);
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_EQ(shown((*parts)[i]), fmt::format("tmp/zelmar_zevuruvov_U_chunk_{}.mp3", i + 1));
  const auto calls = sidecar.calls();
  ASSERT_EQ(calls.size(), 4u);
  const std::string input = (dir / "rec.mp3").string();
  // Each part is cut under an unfinished name of its own, then given its final one.
  for (const auto& [i, start] : {std::pair{1, "0.000"}, {2, "707.789"}, {3, "1415.578"}}) {
    const std::string& output = calls[i].back();
    const std::string part = (*parts)[i - 1].filename().string();
    // The first 17 characters are the prefix "zelmar_zevuruvov_". What follows, the UUID and the
    // part number, must be the same in the unfinished name and in the final one.
    EXPECT_TRUE(output.ends_with("_unfinished_" + part.substr(17))) << output;
    EXPECT_EQ(shown(output), fmt::format("tmp/zelmar_zevuruvov_U_unfinished_U_chunk_{}.mp3", i));
    EXPECT_EQ(calls[i], (std::vector<std::string>{"-ss", start, "-t", "707.789", "-i", input, "-c",
                                                  "copy", "-y", output}));
  }
}

// The order of the checks shows in two cases: the empty file has a negative limit as well but is
// reported as empty, and a zero limit is reported only after the duration has been found usable. A
// limit of 1e-6 MiB is about one byte, which would make over a million parts from the
// 1,000,000-byte file.
TEST_F(ChunkerTest, PartPlanFailures) {
  const std::string path = (dir / "rec.wav").string();
  const struct {
    const char* name;
    std::optional<std::uintmax_t> size;  // none: no file at all
    std::string duration;
    double limit;
    std::string error;
  } cases[] = {
      {"missing file", std::nullopt, "00:00:10.00", 24,
       "Failed to read file metadata: No such file or directory (os error 2)"},
      {"empty file", 0, "00:00:10.00", -1, "Input file is empty"},
      {"zero duration", 1000, "00:00:00.00", 24, "Input file reports zero duration"},
      {"negative duration", 1000, "-1:00:00.00", 24, "Input file reports zero duration"},
      {"zero limit", 1000, "00:00:10.00", 0, "Computed chunk duration is non-positive"},
      {"absurd part count", 1'000'000, "00:00:10.00", 1e-6,
       "Refusing to cut the audio into more than 10000 parts; raise the upload size limit"},
      {"cut of part 2 of 3 fails", 2'500'000, "00:00:09.00", 1,
       "ffmpeg failed to create chunk 2/3: exit status Some(1): l2\nl3\nl4"},
  };
  for (const auto& c : cases) {
    fs::remove(path);
    if (c.size) make_sparse(path, *c.size);
    // In the last case a part lasts 1,048,576 * 9 * 0.9 / 2,500,000 = 3.397 s, so this start
    // belongs to the second of three cuts. The first part has been written by then and has to be
    // removed too.
    FakeSidecar sidecar(cutting(c.duration, "3.397"));
    auto parts = split_into_chunks(system_app_handle(sidecar, events), path, c.limit);
    ASSERT_FALSE(parts) << c.name;
    EXPECT_EQ(parts.error(), c.error) << c.name;
    EXPECT_EQ(files(), c.size ? std::vector<std::string>{"rec.wav"} : std::vector<std::string>{})
        << c.name;
  }
}

TEST_F(ChunkerTest, CutsARealFileIntoPartsThatCoverIt) {
  // 10 s of 16 kHz mono PCM is 320,078 bytes: under a limit of 0.1 MiB that makes four parts.
  const fs::path input = dir / "tone.wav";
  // Ten seconds of 16,000 two-byte samples are 320,000 bytes, and the header adds 78. A part may
  // last 104,857.6 * 10 * 0.9 / 320,078 = 2.95 s, so four are needed.
  ASSERT_TRUE(testing::make_tone(input, 10, {"-ar", "16000", "-ac", "1", "-c:a", "pcm_s16le"}));
  platform::SystemProcessRunner sidecar;
  AppHandle app = system_app_handle(sidecar, events);
  auto cut = split_into_chunks(app, input.string(), 0.1);
  ASSERT_TRUE(cut) << cut.error();
  const auto* parts = &cut->parts;
  ASSERT_EQ(parts->size(), 4u);
  double total = 0;
  for (std::size_t i = 0; i < parts->size(); ++i) {
    EXPECT_EQ(shown((*parts)[i]), fmt::format("tmp/zelmar_zevuruvov_U_chunk_{}.wav", i + 1));
    EXPECT_EQ(fs::status((*parts)[i]).permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    auto seconds = get_audio_duration(app, (*parts)[i].string());
    ASSERT_TRUE(seconds) << seconds.error();
    EXPECT_LT(fs::file_size((*parts)[i]), 0.1 * 1024 * 1024);
    total += *seconds;
  }
  // Stream copy cuts at packet edges, so neighbouring parts may share a few milliseconds.
  EXPECT_GE(total, 9.99);
  EXPECT_LT(total, 10.5);
  // The caller owns the finished parts and removes them with this call. The listing after it also
  // proves that cutting and measuring left nothing else behind.
  remove_chunk_files(*parts);
  EXPECT_EQ(files(), std::vector<std::string>{"tone.wav"});
}

}  // namespace
}  // namespace zelmar::transcription

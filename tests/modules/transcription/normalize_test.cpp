/*
 * Exercises run_ffmpeg and normalize_audio through an AppHandle built from a process runner and an
 * event sink. Most of the run_ffmpeg checks use a fake runner, so exit code and error output can
 * be set exactly, while others start a real process to pin down the system's and ffmpeg's own
 * wording. The normalize_audio checks work on real audio files and compare the returned path, the
 * directory listings and the recorded ffmpeg calls. Inputs and copies live in separate temporary
 * directories, so a file written to the wrong place shows up in a listing.
 */
#include "modules/transcription/normalize.hpp"

#include <gtest/gtest.h>

#include <set>

#include "app/app_handle.hpp"
#include "support/audio_fixtures.hpp"
#include "support/fake_sidecar.hpp"
#include "support/recording_event_sink.hpp"
#include "support/temp_dir.hpp"

namespace zelmar::transcription {
namespace {

using testing::FakeSidecar;

// An exit_code of nullopt stands for a process that ended without one, and message is the entire
// expected error, not a prefix.
struct RunCase {
  const char* name;
  std::optional<int> exit_code;
  std::string stderr_bytes;
  std::string message;
};

TEST(RunFfmpeg, FailedRunCarriesTheLastThreeErrorLinesNewestFirst) {
  // In "empty line counts", the input splits into a, an empty line and b; the final line feed
  // opens no fourth line, so the reversed join is "b |  | a". With four lines the oldest, a, drops
  // out. The invalid byte 0xFF must come back as U+FFFD, which is EF BF BD in UTF-8.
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
    AppHandle app = system_app_handle(sidecar, events);
    auto result = run_ffmpeg(app, {"-i", "x"});
    // Stops here on an unexpected success, because calling error() on a result that holds a value
    // is undefined behaviour.
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.message) << c.name;
  }
}

TEST(RunFfmpeg, SucceedsOnExitZeroAndHandsArgumentsOverUnchanged) {
  FakeSidecar sidecar(FakeSidecar::exits(0, "lots of\nchatter\n"));
  testing::RecordingEventSink events;
  AppHandle app = system_app_handle(sidecar, events);
  // Blanks, shell characters and an empty last argument would be split, expanded or lost if the
  // arguments went through a shell command line.
  const std::vector<std::string> args = {"-i", "a file with blanks; and $(quotes)", "-y", ""};
  EXPECT_TRUE(run_ffmpeg(app, args));
  // The expected list has a single entry, so this also proves that ffmpeg was started just once.
  EXPECT_EQ(sidecar.calls(), std::vector<std::vector<std::string>>{args});
}

TEST(RunFfmpeg, ReportsSidecarThatCannotBeFoundOrStarted) {
  testing::RecordingEventSink events;
  FakeSidecar unresolvable;
  unresolvable.fail_resolve("no executable path");
  EXPECT_EQ(run_ffmpeg(system_app_handle(unresolvable, events), {}).error(),
            "Couldn't locate bundled ffmpeg: no executable path");

  // The real runner, pointed at a program that does not exist.
  class MissingProgram : public platform::ProcessRunner {
    // Resolving succeeds here, so the failure comes from starting the program and gets the other
    // message prefix.
    std::expected<std::filesystem::path, std::string> resolve_sidecar(const std::string&) override {
      return "/nonexistent-dir/ffmpeg";
    }
    std::expected<platform::ProcessOutput, std::string> run(
        const std::filesystem::path& program, const std::vector<std::string>& args) override {
      return real.run(program, args);
    }
    platform::SystemProcessRunner real;
  } missing;
  EXPECT_EQ(run_ffmpeg(system_app_handle(missing, events), {"-version"}).error(),
            "Failed to run ffmpeg: No such file or directory (os error 2)");
}

TEST(RunFfmpeg, RealFfmpegFailureEndsWithItsLastErrorLine) {
  testing::TempDir dir;
  platform::SystemProcessRunner sidecar;
  testing::RecordingEventSink events;
  const std::string missing = (dir / "missing.wav").string();
  auto result = run_ffmpeg(system_app_handle(sidecar, events), {"-i", missing, "-f", "null", "-"});
  ASSERT_FALSE(result);
  // Only the beginning is compared: ffmpeg's last line comes first in the message, and earlier
  // lines may follow it.
  EXPECT_TRUE(
      result.error().starts_with("ffmpeg exit Some(1): " + missing + ": No such file or directory"))
      << result.error();
  EXPECT_EQ(result.error().find('\n'), std::string::npos);
}

// Members are initialised in declaration order, so state must stay above tmp, and sidecar and
// events above app. GoogleTest builds a new fixture for each test, which is why listings and call
// counts start empty.
class NormalizeAudioTest : public ::testing::Test {
 protected:
  // The names in `folder`, their UUIDs masked.
  static std::vector<std::string> files(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      names.push_back(testing::masked_uuids(entry.path().filename().string()));
    // Directory iteration has no specified order; sorting after masking makes the result
    // comparable with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<std::string> files() const { return files(dir.path()); }

  // What ffmpeg says about the audio stream of `path`.
  std::string stream_of(const std::filesystem::path& path) {
    // A runner of its own keeps this probe out of sidecar.calls(), which the tests count.
    platform::SystemProcessRunner runner;
    // Without an output file ffmpeg exits with an error but still describes the input on stderr,
    // so the exit code is not looked at.
    auto out = runner.run(*runner.resolve_sidecar("ffmpeg"), {"-i", path.string()});
    const auto at = out->stderr_bytes.find("Audio: ");
    return at == std::string::npos
               ? ""
               : out->stderr_bytes.substr(at, out->stderr_bytes.find('\n', at) - at);
  }

  testing::TempDir dir;
  // The temporary directory, where the copies go.
  testing::TempDir state;
  testing::RecordingsFolder tmp{state.path()};
  testing::RecordingEventSink events;
  testing::RecordingSidecar sidecar;
  AppHandle app = system_app_handle(sidecar, events);
};

TEST_F(NormalizeAudioTest, UploadableFormatsPassUnchangedByLowerCasedExtension) {
  // None of these files is created, so passing depends on the name alone, and the path must come
  // back with its original capitals.
  for (const char* name : {"talk.MP3", "memo.Wav", "a.opus", "a.FLAC", "a.ogg", "a.oga"}) {
    const std::string input = (dir / name).string();
    auto audio = normalize_audio(app, input);
    ASSERT_TRUE(audio) << name;
    EXPECT_EQ(audio->path, input);
    EXPECT_FALSE(audio->is_copy);
  }
  EXPECT_TRUE(sidecar.calls().empty());
}

TEST_F(NormalizeAudioTest, WebmIsRepackagedAsOggWithoutReencoding) {
  ASSERT_TRUE(testing::make_tone(dir / "call.webm", 1, {"-c:a", "libopus"}));
  auto audio = normalize_audio(app, (dir / "call.webm").string());
  ASSERT_TRUE(audio) << audio.error();
  EXPECT_EQ(audio->path.parent_path(), tmp.path());
  EXPECT_TRUE(audio->is_copy);
  EXPECT_TRUE(stream_of(audio->path).starts_with("Audio: opus")) << stream_of(audio->path);
  EXPECT_EQ(files(), (std::vector<std::string>{"call.webm"}));
  EXPECT_EQ(files(tmp.path()), (std::vector<std::string>{"zelmar_zevuruvov_U_norm.ogg"}));
  // Compares for equality, so a copy that group or others could read fails too.
  EXPECT_EQ(std::filesystem::status(audio->path).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(NormalizeAudioTest, OtherFormatsAndFailedRepackagingBecome16kMonoWav) {
  // PCM cannot go into Ogg by stream copy, so this "WebM" takes the WAV road.
  ASSERT_TRUE(testing::make_tone(dir / "pcm.webm", 1, {"-c:a", "pcm_s16le", "-f", "wav"}));
  ASSERT_TRUE(testing::make_tone(dir / "voice.M4A", 1, {"-c:a", "aac", "-f", "mp4"}));
  // MP3 data under a name without an extension: the pass-through goes by extension, not content,
  // so this file is converted.
  ASSERT_TRUE(testing::make_tone(dir / "take", 1, {"-f", "mp3"}));
  std::set<std::filesystem::path> copies;
  for (const char* input : {"pcm.webm", "voice.M4A", "take"}) {
    auto audio = normalize_audio(app, (dir / input).string());
    ASSERT_TRUE(audio) << input << ": " << audio.error();
    EXPECT_EQ(audio->path.parent_path(), tmp.path());
    // The masked names are all alike, so the real paths are collected to show that each copy has
    // its own.
    copies.insert(audio->path);
    EXPECT_TRUE(audio->is_copy);
    const std::string stream = stream_of(audio->path);
    EXPECT_TRUE(stream.starts_with("Audio: pcm_s16le") &&
                stream.find(", 16000 Hz, mono, s16,") != std::string::npos)
        << input << ": " << stream;
  }
  // The WebM took two runs: the failed repackaging, whose output is gone, and the conversion.
  EXPECT_EQ(sidecar.calls().size(), 4u);
  EXPECT_EQ(files(), (std::vector<std::string>{"pcm.webm", "take", "voice.M4A"}));
  EXPECT_EQ(copies.size(), 3u);
  EXPECT_EQ(files(tmp.path()), std::vector<std::string>(3, "zelmar_zevuruvov_U_norm.wav"));
}

// A failed conversion must leave nothing behind in either directory.
TEST_F(NormalizeAudioTest, ConversionOfAMissingFileFailsWithFfmpegsTail) {
  const std::string input = (dir / "voice.m4a").string();
  auto audio = normalize_audio(app, input);
  ASSERT_FALSE(audio);
  EXPECT_TRUE(
      audio.error().starts_with("ffmpeg exit Some(1): " + input + ": No such file or directory | "))
      << audio.error();
  EXPECT_TRUE(files().empty());
  EXPECT_TRUE(files(tmp.path()).empty());
}

TEST_F(NormalizeAudioTest, NeverTouchesAFileBesideTheInput) {
  // The user's own file of the name a copy once had, in a folder of the user's.
  ASSERT_TRUE(testing::make_tone(dir / "talk.m4a", 1, {"-c:a", "aac", "-f", "mp4"}));
  // Writing the output beside the input as talk_norm.wav would replace this content.
  testing::write_file(dir / "talk_norm.wav", "mine");
  auto first = normalize_audio(app, (dir / "talk.m4a").string());
  auto second = normalize_audio(app, (dir / "talk.m4a").string());
  ASSERT_TRUE(first && second);
  // Converting the same input twice must not reuse a path, or the second copy would overwrite the
  // first.
  EXPECT_NE(first->path, second->path);
  std::filesystem::remove(first->path);
  std::filesystem::remove(second->path);
  EXPECT_EQ(testing::read_file(dir / "talk_norm.wav"), "mine");
  EXPECT_EQ(files(), (std::vector<std::string>{"talk.m4a", "talk_norm.wav"}));
}

}  // namespace
}  // namespace zelmar::transcription

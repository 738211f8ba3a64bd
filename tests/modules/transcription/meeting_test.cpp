/*
 * Checks the joining of a microphone track and a system-audio track into one stereo recording, and
 * the splitting of that recording into two mono halves. The input tracks are placed in a private
 * temporary directory, a process runner stands between the code and ffmpeg, and the tests then
 * look at the files left, the arguments used and the decoded samples. Much of it concerns one
 * rule: the source tracks may be deleted only when the mix has been measured, is long enough and
 * has its name on the disk. Runners that cut the mix short or make up its length, and a refused
 * fsync, bring about the cases in which they stay.
 */
#include "modules/transcription/meeting.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <regex>

#include "app/app_handle.hpp"
#include "commands/system_audio/wav_writer.hpp"
#include "modules/transcription/chunker.hpp"
#include "support/audio_fixtures.hpp"
#include "support/child_process.hpp"
#include "support/fake_sidecar.hpp"
#include "support/recording_event_sink.hpp"
#include "support/temp_dir.hpp"
#include "support/wav_file.hpp"
#include "util/temp_files.hpp"

namespace zelmar::transcription {
namespace {

namespace fs = std::filesystem;
using testing::FakeSidecar;
using testing::RecordingSidecar;

// Matches a version 4 UUID in lower case: the third group starts with 4 and the fourth with 8, 9,
// a or b.
constexpr const char* kUuid = "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}";

// A private temporary directory for the commands, beside a scratch directory for the test.
class MeetingTest : public ::testing::Test {
 protected:
  fs::path tmp() const { return tmp_.path(); }
  // Lies outside the directory that tmp() names, so files put here do not show up in tmp_files(),
  // and the commands under test do not accept them as tracks.
  fs::path scratch(const std::string& name) const { return root_ / name; }

  std::vector<std::string> tmp_files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(tmp()))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // A track of silence, or of the 440 Hz tone, as 48 kHz WAV.
  std::string silence(const std::string& name, double seconds, int channels = 1) const {
    // Only an EXPECT is possible in a function that returns a value. If ffmpeg fails the path is
    // returned all the same, and the calling test goes on to fail at its own checks.
    EXPECT_TRUE(testing::run_real_ffmpeg(
        {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
         fmt::format("anullsrc=r=48000:cl={}", channels == 1 ? "mono" : "stereo"), "-t",
         std::to_string(seconds), "-y", (tmp() / name).string()}));
    return (tmp() / name).string();
  }
  std::string tone(const std::string& name, double seconds) const {
    EXPECT_TRUE(testing::make_tone(tmp() / name, seconds));
    return (tmp() / name).string();
  }

  // Decodes any audio file to 16-bit WAV for inspection.
  testing::WavFile decode(const std::string& path) const {
    // Each decode overwrites the same file. That does no harm to earlier results, since the
    // samples have been read into memory by the time this returns.
    const fs::path out = scratch("decoded.wav");
    EXPECT_TRUE(testing::run_real_ffmpeg({"-hide_banner", "-loglevel", "error", "-i", path, "-c:a",
                                          "pcm_s16le", "-y", out.string()}));
    auto wav = testing::read_wav(out);
    EXPECT_TRUE(wav) << wav.error();
    // An empty WavFile after a failed read lets the test run on to its own expectations instead of
    // touching a missing value.
    return wav.value_or(testing::WavFile{});
  }

  // Must come before tmp_, whose folder is created below it.
  testing::TempDir root_;
  testing::RecordingsFolder tmp_{root_ / "state"};
  testing::RecordingEventSink events;
};

// First and last second at which `channel` is louder than the noise floor.
std::pair<double, double> loud_span(const testing::WavFile& wav, int channel) {
  // Both stay empty while no sample passes the threshold, and the result is then {-1, -1}, which
  // no real span can equal. Samples are interleaved, so frame f of a channel is found at f *
  // channels + channel.
  std::optional<std::size_t> first, last;
  for (std::size_t f = 0; f < wav.frames(); ++f) {
    if (std::abs(wav.samples[f * wav.channels + channel]) > 300) {
      if (!first) first = f;
      last = f;
    }
  }
  if (!first) return {-1, -1};
  return {double(*first) / wav.sample_rate, double(*last) / wav.sample_rate};
}

// Each sample is widened to int first, because the magnitude of -32768 does not fit in 16 bits. A
// file without frames has a peak of 0.
int channel_peak(const testing::WavFile& wav, int channel) {
  int peak = 0;
  for (std::size_t f = 0; f < wav.frames(); ++f)
    peak = std::max(peak, std::abs(int(wav.samples[f * wav.channels + channel])));
  return peak;
}

// A positive offset means that the system capture began earlier, so that much is cut from its
// start; a negative one delays it instead. Trims are written in seconds with three decimals, 5 ms
// as 0.005, and delays in whole milliseconds. Both tracks become 48 kHz mono, the microphone
// first. Only the system track is padded with silence, so that a short one cannot end the mix
// early. ffmpeg leaves a low-frequency channel out of a downmix by default, and lfe_mix_level=1
// keeps it in.
TEST(MeetingFilterGraph, PrefixesTheSystemTrackByTheOffset) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {1500, "atrim=start=1.500,asetpts=PTS-STARTPTS,"},
      {5, "atrim=start=0.005,asetpts=PTS-STARTPTS,"},
      {30000, "atrim=start=30.000,asetpts=PTS-STARTPTS,"},
      {-250, "adelay=delays=250:all=1,"},
      {-30000, "adelay=delays=30000:all=1,"},
      {0, ""},
  };
  for (const auto& [offset, prefix] : cases)
    EXPECT_EQ(
        meeting_filter_graph(offset),
        std::string("[0:a]aresample=48000,aformat=channel_layouts=mono[mic];[1:a]") + prefix +
            "aresample=48000:lfe_mix_level=1,aformat=channel_layouts=mono,apad[sys];[mic][sys]"
            "join=inputs="
            "2:channel_layout=stereo[out]")
        << offset;
}

// Only the last extension goes, so a.b.m4a keeps its a.b, and a leading dot starts a name rather
// than an extension. A path without a file name, or with a name that is not valid UTF-8, falls
// back to a fixed stem.
TEST(MeetingStem, IsTheNameWithoutItsLastExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/t/zelmar_zevuruvov_a_meeting.m4a", "zelmar_zevuruvov_a_meeting"},
      {"/t/zelmar_zevuruvov_a.b.m4a", "zelmar_zevuruvov_a.b"},
      {"/t/zelmar_zevuruvov_x", "zelmar_zevuruvov_x"},
      {"/t/.hidden", ".hidden"},
      {"/", "zelmar_zevuruvov_meeting"},
      {"/t/zelmar_zevuruvov_\xff.m4a", "zelmar_zevuruvov_meeting"},
  };
  for (const auto& [path, stem] : cases) EXPECT_EQ(meeting_stem(path), stem) << path;
}

TEST_F(MeetingTest, MixPutsTheMicrophoneLeftAndTheSystemRightThenRemovesBoth) {
  // Tone on one side and silence on the other make swapped channels visible in the peaks checked
  // at the end.
  const std::string mic = tone("zelmar_zevuruvov_mic.wav", 2.0);
  const std::string system = silence("zelmar_zevuruvov_s_system.wav", 2.0, 2);
  RecordingSidecar sidecar;
  auto mixed = mix_meeting_audio(system_app_handle(sidecar, events), mic, system, 0);
  ASSERT_TRUE(mixed) << mixed.error().message;

  // The mix joins its tracks' group, and its tracks are not kept.
  EXPECT_EQ(mixed->path, (tmp() / "zelmar_zevuruvov_s_meeting.m4a").string());
  EXPECT_FALSE(mixed->kept_tracks);
  EXPECT_EQ(tmp_files(), std::vector<std::string>{"zelmar_zevuruvov_s_meeting.m4a"});
  // The list has to be known to hold a run before its first element is taken. The mix is that
  // first run; the runs that measure lengths come after it.
  ASSERT_FALSE(sidecar.calls().empty());
  // ffmpeg writes it under a name of its own until it is complete.
  const std::vector<std::string> args = sidecar.calls()[0];
  ASSERT_EQ(args.size(), 17u);
  // The last argument is left out because its name holds a fresh UUID; it is matched by a pattern
  // below.
  EXPECT_EQ(std::vector<std::string>(args.begin(), args.end() - 1),
            (std::vector<std::string>{"-i", mic, "-i", system, "-filter_complex",
                                      meeting_filter_graph(0), "-map", "[out]", "-shortest", "-c:a",
                                      "aac", "-b:a", "192k", "-movflags", "+faststart", "-y"}));
  EXPECT_TRUE(std::regex_match(args.back(), std::regex(tmp().string() + "/zelmar_zevuruvov_" +
                                                       kUuid + "_unfinished_s_meeting\\.m4a")))
      << args.back();

  const auto wav = decode(mixed->path);
  EXPECT_EQ(wav.channels, 2);
  EXPECT_EQ(wav.sample_rate, 48000u);
  EXPECT_NEAR(wav.seconds(), 2.0, 0.1);
  EXPECT_GT(channel_peak(wav, 0), 2000);
  EXPECT_LT(channel_peak(wav, 1), 50);
}

// A capture of an output whose channels name no speaker (auxiliary channels, written with a
// zero channel mask) reaches the mix whole: each channel sounds in a quarter second of its own.
TEST_F(MeetingTest, EveryChannelOfASystemTrackWithoutSpeakersReachesTheMix) {
  // A quarter of a second. With four channels the track lasts one second, with eight it lasts two,
  // and the microphone is made equally long so that the mix does not end before the last slot.
  constexpr int kSlot = 12000;  // frames at 48 kHz
  for (const std::uint16_t channels : {4, 6, 8}) {
    const std::string mic = silence("zelmar_zevuruvov_mic.wav", channels * 0.25);
    const fs::path system = tmp() / "zelmar_zevuruvov_s_system.wav";
    auto writer = system_audio::WavWriter::create(system, channels, 48000, 0);
    ASSERT_TRUE(writer) << writer.error();
    // Samples are written interleaved, one frame after the other. The slot number is f / 12000, so
    // frame 30000 lies in slot 2 and only channel 2 sounds there.
    for (int f = 0; f < channels * kSlot; ++f)
      for (int c = 0; c < channels; ++c)
        writer->write_sample(f / kSlot == c ? static_cast<std::int16_t>(
                                                  8000 * std::sin(2 * M_PI * 440 * f / 48000.0))
                                            : std::int16_t{0});
    // The track has to be finished before ffmpeg reads it.
    ASSERT_TRUE(writer->finish());
    RecordingSidecar sidecar;
    auto mixed = mix_meeting_audio(system_app_handle(sidecar, events), mic, system.string(), 0);
    ASSERT_TRUE(mixed) << mixed.error().message;
    const auto wav = decode(mixed->path);
    for (int c = 0; c < channels; ++c) {
      // The middle of the channel's slot, clear of the encoder's edges.
      int peak = 0;
      // Covers the middle half of the slot: for channel 1 these are frames 15000 to 20999. The
      // index ends in + 1 because the system track is the right channel of the mix.
      for (int f = c * kSlot + kSlot / 4; f < c * kSlot + 3 * kSlot / 4; ++f)
        if (static_cast<std::size_t>(f) < wav.frames())
          peak = std::max(peak, std::abs(int(wav.samples[f * wav.channels + 1])));
      // A channel that the downmix dropped would leave its slot silent, and the number in the
      // message tells which one it was.
      EXPECT_GT(peak, 1000) << "channel " << c << " of " << channels;
    }
    // Each round produces the same name, so the old mix is removed to keep a later round from
    // decoding it.
    fs::remove(mixed->path);
  }
}

// The offset handed to the mix, and the seconds between which the tone should be heard in the
// right channel.
struct OffsetCase {
  std::int64_t sys_lead_ms;
  double loud_from;
  double loud_to;
};

class MeetingOffset : public MeetingTest, public ::testing::WithParamInterface<OffsetCase> {};

TEST_P(MeetingOffset, AlignsTheSystemTrackWithTheMicrophone) {
  // The system track carries the tone; the three-second microphone sets the mix's length.
  const std::string mic = silence("zelmar_zevuruvov_mic.wav", 3.0);
  const std::string system = tone("zelmar_zevuruvov_s_system.wav", 3.0);
  platform::SystemProcessRunner sidecar;
  ::testing::internal::CaptureStderr();
  // The error output is captured around the call only to keep the test log quiet: the case of
  // 45000 ms brings a report with it, which another test checks.
  auto mixed =
      mix_meeting_audio(system_app_handle(sidecar, events), mic, system, GetParam().sys_lead_ms);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(mixed) << mixed.error().message;
  const auto wav = decode(mixed->path);
  EXPECT_NEAR(wav.seconds(), 3.0, 0.1);
  // Channel 1 carries the system track. Finding both edges of the tone tells a shift from a cut,
  // which the length alone would not show.
  const auto [from, to] = loud_span(wav, 1);
  EXPECT_NEAR(from, GetParam().loud_from, 0.05);
  EXPECT_NEAR(to, GetParam().loud_to, 0.05);
  EXPECT_LT(channel_peak(wav, 0), 50);
}

// With 1500 ms the first half of the tone is trimmed off and the rest sounds from 0 to 1.5 s. With
// -1000 ms it starts at 1 s, and its last second is lost at the microphone's end. 45000 ms is
// beyond what is accepted, so the tracks are joined unshifted.
INSTANTIATE_TEST_SUITE_P(Table, MeetingOffset,
                         ::testing::Values(OffsetCase{1500, 0.0, 1.5}, OffsetCase{-1000, 1.0, 3.0},
                                           OffsetCase{0, 0.0, 3.0}, OffsetCase{45000, 0.0, 3.0}));

// The accepted range ends at 30000 ms either way, so 30001 is just outside it. INT64_MIN is here
// because its magnitude does not fit in the same type, so a check that simply negated the offset
// would overflow.
TEST_F(MeetingTest, ImplausibleOffsetIsReportedAndIgnored) {
  for (const std::int64_t lead : {std::int64_t{30001}, std::int64_t{-45000}, INT64_MIN}) {
    const std::string mic = tone("zelmar_zevuruvov_mic.wav", 0.1);
    const std::string system = tone("zelmar_zevuruvov_s_system.wav", 0.1);
    FakeSidecar sidecar;
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(mix_meeting_audio(system_app_handle(sidecar, events), mic, system, lead));
    // First; the fake measures nothing, which is told after it.
    EXPECT_TRUE(::testing::internal::GetCapturedStderr().starts_with(fmt::format(
        "[zelmar-quarn] meeting mix: implausible track offset {}ms, ignoring\n", lead)));
    // Argument 5 is the filter graph, after the two -i pairs and -filter_complex. It must equal
    // the graph for offset 0, so the offset was ignored and not clamped to the limit.
    EXPECT_EQ(sidecar.calls().at(0).at(5), meeting_filter_graph(0));
  }
}

// Lengths in seconds as the probes will report them, with nullopt for a file that shows none,
// together with the exact diagnostic and shortfall that should result.
struct LengthCase {
  const char* name;
  std::optional<double> mic, system, mixed;
  const char* diagnostic;  // empty: the mix is complete and the sources are removed
  std::int64_t shortfall_ms;
};

class MeetingLengthCheck : public MeetingTest, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(MeetingLengthCheck, KeepsTheSourcesOnlyWhenTheMixCameOutShort) {
  const auto& c = GetParam();
  // The contents of both tracks are dummies, as the scripted ffmpeg never reads them. The two
  // paths matter, because the script tells the probes apart by them.
  const std::string mic = (tmp() / "zelmar_zevuruvov_mic.webm").string();
  const std::string system = (tmp() / "zelmar_zevuruvov_s_system.wav").string();
  testing::write_file(mic, "m");
  testing::write_file(system, "s");
  // ffmpeg as the test wants it: the mix succeeds, each probe reports the case's length, a file
  // without one cannot be repackaged either.
  FakeSidecar sidecar([&](const std::vector<std::string>& args) -> FakeSidecar::Outcome {
    // A probe has five arguments, the file being the second. A file that is neither of the two
    // tracks is taken to be the mix, whatever its name is at that moment.
    if (args.size() == 5 && args[0] == "-i") {
      const std::optional<double> seconds = args[1] == mic      ? c.mic
                                            : args[1] == system ? c.system
                                                                : c.mixed;
      // Lengths of 60 s and more stay in the seconds field, as in 00:00:61.50. That works because
      // the fields are simply multiplied and added up, giving 61.5.
      return platform::ProcessOutput{
          0, "", seconds ? fmt::format("  Duration: 00:00:{:.2f}, start: 0", *seconds) : ""};
    }
    // A file without a duration is repackaged for a second try. Failing that run too is what makes
    // its length count as unmeasured.
    if (args.size() == 6 && args[2] == "-c") return platform::ProcessOutput{1, "", "no\n"};
    return platform::ProcessOutput{0, "", ""};
  });
  ::testing::internal::CaptureStderr();
  auto mixed = mix_meeting_audio(system_app_handle(sidecar, events), mic, system, 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.diagnostic);
  ASSERT_TRUE(mixed);
  // The diagnostic, the files on disk, the complete flag and kept_tracks must all agree, so the
  // expectation for each is derived from whether the case has a message.
  const bool kept = std::string(c.diagnostic).size() > 0;
  EXPECT_EQ(fs::exists(mic), kept);
  EXPECT_EQ(fs::exists(system), kept);
  // The tracks kept are named with the mix, so they stay with the recording.
  EXPECT_EQ(mixed->complete, !kept);
  EXPECT_EQ(mixed->kept_tracks.has_value(), kept);
  if (mixed->kept_tracks) {
    EXPECT_EQ(mixed->kept_tracks->mic_path, mic);
    EXPECT_EQ(mixed->kept_tracks->system_path, system);
  }
  EXPECT_EQ(mixed->shortfall_ms, c.shortfall_ms);
  EXPECT_EQ(mixed->duration_seconds, c.mixed);
}

// The mix may lack up to and including two seconds: 61.5 - 59.0 = 2.5 s keeps the tracks, while
// 61.0 - 59.0 = 2.0 s does not. A difference of 0.01 s counts as none. One unmeasured length is
// enough to keep both tracks; if all three are missing, the message names the mix.
INSTANTIATE_TEST_SUITE_P(
    Table, MeetingLengthCheck,
    ::testing::Values(
        LengthCase{"MixMoreThanTwoSecondsShort", 60.0, 61.5, 59.0,
                   "[zelmar-zevuruvov] meeting mix is 59.0s but the longest input was 61.5s — "
                   "keeping both source recordings rather than deleting them\n",
                   2500},
        LengthCase{"ExactlyTwoSecondsShort", 60.0, 61.0, 59.0, "", 2000},
        LengthCase{"WithinFfmpegsResolution", 60.0, 60.01, 60.0, "", 0},
        LengthCase{"MixUnmeasured", 3.0, 3.0, std::nullopt,
                   "[zelmar-zevuruvov] the meeting mix's length could not be measured — "
                   "keeping both source recordings rather than deleting them\n",
                   0},
        LengthCase{"MicrophoneUnmeasured", std::nullopt, 3.0, 3.0,
                   "[zelmar-zevuruvov] the microphone track's length could not be measured — "
                   "keeping both source recordings rather than deleting them\n",
                   0},
        LengthCase{"SystemUnmeasured", 3.0, std::nullopt, 3.0,
                   "[zelmar-zevuruvov] the system-audio track's length could not be measured — "
                   "keeping both source recordings rather than deleting them\n",
                   0},
        LengthCase{"NothingMeasured", std::nullopt, std::nullopt, std::nullopt,
                   "[zelmar-zevuruvov] the meeting mix's length could not be measured — "
                   "keeping both source recordings rather than deleting them\n",
                   0}),
    [](const auto& info) { return std::string(info.param.name); });

// The real ffmpeg, with the mix's output cut to `cut_seconds` when set: a mix that loses its end.
class CuttingSidecar : public platform::ProcessRunner {
 public:
  explicit CuttingSidecar(std::optional<double> cut_seconds) : cut_seconds_(cut_seconds) {}

  std::expected<fs::path, std::string> resolve_sidecar(const std::string& program) override {
    return real_.resolve_sidecar(program);
  }
  FakeSidecar::Outcome run(const fs::path& program, const std::vector<std::string>& args) override {
    std::vector<std::string> actual = args;
    // Only the mix is run with -filter_complex, so probes and repackaging reach ffmpeg unchanged
    // and the shortened mix is measured as it really is. The option goes in front of the last
    // argument, because ffmpeg applies output options to the file named after them.
    if (cut_seconds_ && std::ranges::find(args, "-filter_complex") != args.end())
      actual.insert(actual.end() - 1, {"-t", fmt::format("{}", *cut_seconds_)});
    return real_.run(program, actual);
  }

 private:
  platform::SystemProcessRunner real_;
  std::optional<double> cut_seconds_;
};

// One mix made by the real ffmpeg: the lengths of its tracks, the offset, an optional cut, and
// what the answer should say about it.
struct ShortfallCase {
  const char* name;
  double mic_seconds, system_seconds;
  std::int64_t sys_lead_ms;
  std::optional<double> cut_seconds;
  double mix_seconds;         // as measured
  std::int64_t shortfall_ms;  // against the inputs as the mix aligned them
  bool complete;              // else the tracks are kept
};

class MeetingShortfall : public MeetingTest, public ::testing::WithParamInterface<ShortfallCase> {};

// Uses real files and measured lengths throughout, so it covers the whole path from the offset
// through the filter graph to the verdict, where the table tests below check the arithmetic alone.
TEST_P(MeetingShortfall, ComparesTheMixWithTheAlignedInputs) {
  const auto& c = GetParam();
  const std::string mic = silence("zelmar_zevuruvov_mic.wav", c.mic_seconds);
  const std::string system = tone("zelmar_zevuruvov_s_system.wav", c.system_seconds);
  CuttingSidecar sidecar(c.cut_seconds);
  ::testing::internal::CaptureStderr();
  auto mixed = mix_meeting_audio(system_app_handle(sidecar, events), mic, system, c.sys_lead_ms);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(mixed) << mixed.error().message;
  // The length has to be there before it is dereferenced in the next check.
  ASSERT_TRUE(mixed->duration_seconds);
  EXPECT_NEAR(*mixed->duration_seconds, c.mix_seconds, 0.06);
  // The encoder's framing moves the measured length by a few tens of milliseconds.
  EXPECT_NEAR(static_cast<double>(mixed->shortfall_ms), static_cast<double>(c.shortfall_ms), 60);
  // The tolerance above would let a small negative value pass. A mix that comes out slightly
  // longer than its inputs must still report 0.
  EXPECT_GE(mixed->shortfall_ms, 0);
  EXPECT_EQ(mixed->complete, c.complete);
  EXPECT_EQ(mixed->kept_tracks.has_value(), !c.complete);
  EXPECT_EQ(fs::exists(mic), !c.complete);
}

// The aligned system track ends at its length minus the lead. With 6 s and a lead of 3000 ms that
// is 3 s, as long as the mix. With 3 s and -1000 ms it is 4 s, 1000 ms more than the mix but
// within the two seconds allowed. The mix cut to 1 s lacks 5000 ms, so its tracks stay.
INSTANTIATE_TEST_SUITE_P(
    Table, MeetingShortfall,
    ::testing::Values(
        // The capture started 3 s early: its first 3 s are trimmed and nothing is missing,
        // although the raw system track is 3 s longer than the mix.
        ShortfallCase{"PositiveLead", 3.0, 6.0, 3000, std::nullopt, 3.0, 0, true},
        // The capture started 1 s late: its last second lies past the microphone's end.
        ShortfallCase{"NegativeLead", 3.0, 3.0, -1000, std::nullopt, 3.0, 1000, true},
        // An implausible lead is not applied, so it does not count either.
        ShortfallCase{"ImplausibleLead", 3.0, 3.0, -45000, std::nullopt, 3.0, 0, true},
        ShortfallCase{"MixCutShort", 6.0, 6.0, 0, 1.0, 1.0, 5000, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The longer of the microphone and the aligned system track is compared with the mix. For 60.0 and
// 61.5 with an offset of 1500 ms the system track ends at 60.0, so a mix of 59.0 lacks 1000 ms;
// with offset 0 it lacks 2500. A longer mix gives 0. The 10 ms step is a threshold and not a
// deduction: a gap of 11 ms is reported as 11, not as 1.
TEST(MixShortfall, IsTheAlignedInputsLessTheMixInWholeMilliseconds) {
  const struct {
    double mic, system;
    std::int64_t offset_ms;
    double mixed;
    std::int64_t shortfall_ms;
  } cases[] = {
      {60.0, 61.5, 1500, 59.0, 1000},
      {60.0, 61.5, 0, 59.0, 2500},
      {3.0, 3.0, -1000, 3.0, 1000},
      {3.0, 3.0, 0, 3.2, 0},
      {0.0, 0.0, 0, 0.0, 0},
      {3.0, 0.0, 0, 0.0, 3000},
      // Within one step of ffmpeg's stated length (10 ms) nothing is missing; past it, all is.
      {1.0, 1.0, 0, 0.9994, 0},
      {1.0, 1.0, 0, 0.99, 0},
      {1.0, 1.0, 0, 0.989, 11},
      {61.03, 61.03, 0, 61.02, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mix_shortfall_ms(c.mic, c.system, c.offset_ms, c.mixed), c.shortfall_ms)
        << c.mic << " " << c.system << " " << c.offset_ms << " " << c.mixed;
}

// The one rule for the answer and for the tracks: complete only when all three lengths were
// measured, the mix lacks at most 2 s of the inputs as it aligned them, and the system track is
// as long as its capture ran, when that is known.
TEST(JudgeMix, CompleteOnlyWhenMeasuredAndAtMostTwoSecondsShort) {
  // Empty optional, named to keep the table readable.
  const std::optional<double> unmeasured;
  const struct {
    const char* name;
    // The microphone, the system track and the mix, in that order, then the time that the system
    // capture ran. Cases that leave out the fourth value do not know it, like the last case, which
    // says so outright.
    MixLengths lengths;
    std::int64_t offset_ms;
    // Worked out from whatever was measured, so it can be above zero although a length is missing:
    // without the system track, 60.0 - 57.0 still gives 3000. In the padded case the mix is as
    // long as the microphone, and the 4000 comes from the capture, 15.4 - 11.4. The two seconds
    // allowed for the mix do not apply there, as one missing second of capture already makes the
    // result incomplete.
    std::int64_t shortfall_ms;
    bool complete;
  } cases[] = {
      {"whole", {60.0, 60.0, 60.0}, 0, 0, true},
      {"ffmpeg's step short", {60.0, 60.01, 60.0}, 0, 0, true},
      {"two seconds short", {60.0, 61.0, 59.0}, 0, 2000, true},
      {"more than two seconds short", {60.0, 61.5, 59.0}, 0, 2500, false},
      {"system lead trimmed", {60.0, 63.0, 60.0}, 3000, 0, true},
      {"system delayed past the end", {60.0, 60.0, 60.0}, -2500, 2500, false},
      {"mix unmeasured", {60.0, 60.0, unmeasured}, 0, 0, false},
      {"microphone unmeasured", {unmeasured, 60.0, 60.0}, 0, 0, false},
      {"system unmeasured", {60.0, unmeasured, 57.0}, 0, 3000, false},
      {"nothing measured", {unmeasured, unmeasured, unmeasured}, 0, 0, false},
      // A system track shorter than its own capture lost the rest, however the mix compares.
      {"system track as long as its capture", {60.0, 60.0, 60.0, 60.02}, 0, 0, true},
      {"system track cut short, the mix padded", {15.4, 11.4, 15.4, 15.4}, 0, 4000, false},
      {"system track a second short", {60.0, 59.0, 60.0, 60.0}, 0, 1000, false},
      {"capture length unknown", {60.0, 59.0, 60.0, unmeasured}, 0, 0, true},
  };
  for (const auto& c : cases) {
    const MixVerdict verdict = judge_mix(c.lengths, c.offset_ms);
    EXPECT_EQ(verdict.shortfall_ms, c.shortfall_ms) << c.name;
    EXPECT_EQ(verdict.complete, c.complete) << c.name;
  }
}

// The tracks go only once the mix's name is on the disk. A folder flush that fails (EIO) keeps
// them, says so and answers the mix as not complete; one the file system does not support
// (EINVAL) is passed over.
TEST_F(MeetingTest, AFailedFolderFlushKeepsTheTracks) {
  const struct {
    unsigned error;
    bool complete;
  } cases[] = {{EIO, false}, {EINVAL, true}};
  for (const auto& c : cases) {
    // Both tracks are made anew in each round, since a complete mix deletes them.
    const std::string mic = tone("zelmar_zevuruvov_mic.wav", 1.0);
    const std::string system = tone("zelmar_zevuruvov_s_system.wav", 1.0);
    const fs::path log = scratch("stderr.txt");
    // A seccomp filter cannot be taken off again once it is installed, so the mix runs in a child
    // process. The body reports its outcome as a bool, and a status of 0 means that it returned
    // true.
    const int status =
        testing::run_with_seccomp_filter(testing::refuse_system_call(__NR_fsync, c.error), [&] {
          // Messages of the child go to a file that the parent can read afterwards. O_TRUNC
          // empties it for each round, and it lies outside the temporary directory, so it does not
          // mix with the recordings.
          const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
          if (err < 0 || ::dup2(err, STDERR_FILENO) < 0) return false;
          platform::SystemProcessRunner sidecar;
          auto mixed = mix_meeting_audio(system_app_handle(sidecar, events), mic, system, 0);
          // The length must have been measured in both rounds, so the failed flush is the only
          // thing that can make the mix incomplete.
          return mixed && mixed->complete == c.complete &&
                 mixed->kept_tracks.has_value() == !c.complete && mixed->duration_seconds;
        });
    EXPECT_EQ(status, 0) << c.error;
    const fs::path mix = tmp() / "zelmar_zevuruvov_s_meeting.m4a";
    // The mix stands under its final name even when the flush fails: that failure costs the
    // deletion of the tracks, not the recording.
    EXPECT_TRUE(fs::exists(mix)) << c.error;
    EXPECT_EQ(fs::exists(mic), !c.complete) << c.error;
    EXPECT_EQ(fs::exists(system), !c.complete) << c.error;
    // With EIO there are two messages, one about the folder that was not flushed and one about the
    // tracks that are kept for that reason. With EINVAL the log must be empty.
    EXPECT_EQ(testing::read_file(log),
              c.complete ? ""
                         : "[zelmar-zevuruvov] saved " + mix.string() +
                               " but could not flush its folder to the disk: Input/output error "
                               "(os error 5)\n[zelmar-zevuruvov] meeting mix " +
                               mix.string() +
                               " may not survive a power loss (its folder was not flushed: "
                               "Input/output error (os error 5)) — keeping both source recordings "
                               "rather than deleting them\n")
        << c.error;
    // Removes the mix and any kept tracks, so that the checks of the next round cannot be met by
    // files from this one.
    for (const auto& file : fs::directory_iterator(tmp())) fs::remove(file);
  }
}

// Some file systems cannot flush a folder (fsync answers EINVAL): the outputs are made there
// all the same, since the rename that puts each in place decides.
TEST_F(MeetingTest, MixSplitAndPartsAreMadeWhereTheFolderCannotBeFlushed) {
  const std::string mic = tone("zelmar_zevuruvov_mic.wav", 2.0);
  const std::string system = tone("zelmar_zevuruvov_s_system.wav", 2.0);
  const int status =
      testing::run_with_seccomp_filter(testing::refuse_system_call(__NR_fsync, EINVAL), [&] {
        platform::SystemProcessRunner sidecar;
        const AppHandle app = system_app_handle(sidecar, events);
        // Prints the step and its reason to the error output and returns false, as the parent
        // otherwise sees no more than a status that is not 0.
        const auto failed = [](const char* step, const std::string& why) {
          std::fprintf(stderr, "%s: %s\n", step, why.c_str());
          return false;
        };
        auto mixed = mix_meeting_audio(app, mic, system, 0);
        if (!mixed) return failed("mix", mixed.error().message);
        auto halves = split_meeting_audio(app, mixed->path);
        if (!halves) return failed("split", halves.error().message);
        // A limit small enough to cut the two seconds into several parts.
        auto parts = split_into_chunks(app, mixed->path, 0.01);
        if (!parts) return failed("parts", parts.error());
        // More than one part is needed, so that several renames take place under the filter.
        return parts->parts.size() > 1;
      });
  EXPECT_EQ(status, 0);
  // The parts have random names, so they are counted by their marker, while the mix and its halves
  // have names that can be checked directly.
  std::size_t parts = 0;
  for (const auto& name : tmp_files()) {
    // An unfinished name still in the folder would mean that an output was written but never
    // renamed.
    EXPECT_EQ(name.find("_unfinished_"), std::string::npos) << name;
    if (name.find("_chunk_") != std::string::npos) ++parts;
  }
  EXPECT_GT(parts, 1u);
  for (const char* name :
       {"zelmar_zevuruvov_s_meeting.m4a", "zelmar_zevuruvov_s_meeting_micsplit.mp3",
        "zelmar_zevuruvov_s_meeting_syssplit.mp3"})
    EXPECT_TRUE(fs::exists(tmp() / name)) << name;
}

TEST_F(MeetingTest, FailedMixRemovesItsOutputAndKeepsTheSources) {
  const std::string mic = tone("zelmar_zevuruvov_mic.wav", 0.1);
  const std::string system = tone("zelmar_zevuruvov_s_system.wav", 0.1);
  FakeSidecar sidecar([](const std::vector<std::string>& args) -> FakeSidecar::Outcome {
    // The output is always the last argument, so the failing run leaves half a file there and the
    // listing at the end can show that it was removed.
    testing::write_file(args.back(), "half a file");
    return platform::ProcessOutput{1, "", "first\nsecond\n"};
  });
  auto mixed = mix_meeting_audio(system_app_handle(sidecar, events), mic, system, 0);
  ASSERT_FALSE(mixed);
  // The lines of ffmpeg's error output are quoted from the last one back to the first.
  EXPECT_EQ(mixed.error(), ZelmarError::of(ErrorKind::TranscriptionError,
                                           "Failed to merge meeting audio: ffmpeg exit Some(1): "
                                           "second | first"));
  EXPECT_EQ(tmp_files(), (std::vector<std::string>{"zelmar_zevuruvov_mic.wav",
                                                   "zelmar_zevuruvov_s_system.wav"}));
}

TEST_F(MeetingTest, RefusedSystemPathStopsTheMixBeforeAnythingRuns) {
  const std::string mic = tone("zelmar_zevuruvov_mic.wav", 0.1);
  // The name follows the usual pattern and the file exists, so its place outside the temporary
  // directory is the only ground for refusing it.
  testing::write_file(scratch("zelmar_zevuruvov_s_system.wav"), "outside");
  FakeSidecar sidecar;
  auto mixed = mix_meeting_audio(system_app_handle(sidecar, events), mic,
                                 scratch("zelmar_zevuruvov_s_system.wav").string(), 0);
  ASSERT_FALSE(mixed);
  EXPECT_EQ(mixed.error(), ZelmarError::of(ErrorKind::ValidationError,
                                           "Refused: path is not inside the temp directory"));
  // Both paths are checked before ffmpeg is started, so a refusal costs nothing and the microphone
  // track stays as it was.
  EXPECT_TRUE(sidecar.calls().empty());
  EXPECT_EQ(tmp_files(), std::vector<std::string>{"zelmar_zevuruvov_mic.wav"});
}

TEST_F(MeetingTest, SplitCutsTheChannelsIntoHalvesAndKeepsTheMix) {
  // The letter m in the name has to come back in both halves, which take their names from the stem
  // of the mix.
  const std::string mixed = (tmp() / "zelmar_zevuruvov_m_meeting.m4a").string();
  // Tone on the left, silence on the right.
  ASSERT_TRUE(testing::run_real_ffmpeg({"-hide_banner",
                                        "-loglevel",
                                        "error",
                                        "-f",
                                        "lavfi",
                                        "-i",
                                        "sine=frequency=440:sample_rate=48000:duration=2",
                                        "-f",
                                        "lavfi",
                                        "-i",
                                        "anullsrc=r=48000:cl=mono",
                                        "-filter_complex",
                                        "[0:a][1:a]join=inputs=2:channel_layout=stereo[out]",
                                        "-map",
                                        "[out]",
                                        "-t",
                                        "2",
                                        "-c:a",
                                        "aac",
                                        "-y",
                                        mixed}));
  RecordingSidecar sidecar;
  auto halves = split_meeting_audio(system_app_handle(sidecar, events), mixed);
  ASSERT_TRUE(halves) << halves.error().message;
  const std::string local = (tmp() / "zelmar_zevuruvov_m_meeting_micsplit.mp3").string();
  const std::string remote = (tmp() / "zelmar_zevuruvov_m_meeting_syssplit.mp3").string();
  EXPECT_EQ(halves->local_path, local);
  EXPECT_EQ(halves->remote_path, remote);
  // ffmpeg writes each half under a name of its own until both are complete.
  std::vector<std::string> args = sidecar.calls().at(0);
  // The number is checked first because the loop below indexes the list directly at 15 and 26,
  // where the two outputs stand.
  ASSERT_EQ(args.size(), 27u);
  for (const auto& [at, half] : {std::pair{15, "micsplit"}, std::pair{26, "syssplit"}}) {
    EXPECT_TRUE(
        std::regex_match(args[at], std::regex(tmp().string() + "/zelmar_zevuruvov_" + kUuid +
                                              "_unfinished_m_meeting_" + half + "\\.mp3")))
        << args[at];
    // With the random name matched, a fixed word takes its place so that the whole command line
    // can be compared at once.
    args[at] = half;
  }
  EXPECT_EQ(args, (std::vector<std::string>{"-y",
                                            "-i",
                                            mixed,
                                            "-filter_complex",
                                            "[0:a]channelsplit=channel_layout=stereo[l][r]",
                                            "-map",
                                            "[l]",
                                            "-ac",
                                            "1",
                                            "-ar",
                                            "16000",
                                            "-c:a",
                                            "libmp3lame",
                                            "-b:a",
                                            "64k",
                                            "micsplit",
                                            "-map",
                                            "[r]",
                                            "-ac",
                                            "1",
                                            "-ar",
                                            "16000",
                                            "-c:a",
                                            "libmp3lame",
                                            "-b:a",
                                            "64k",
                                            "syssplit"}));
  // Nothing but the mix and its two halves may remain: no unfinished names, and the mix itself is
  // not used up by the split.
  EXPECT_EQ(tmp_files(), (std::vector<std::string>{"zelmar_zevuruvov_m_meeting.m4a",
                                                   "zelmar_zevuruvov_m_meeting_micsplit.mp3",
                                                   "zelmar_zevuruvov_m_meeting_syssplit.mp3"}));
  EXPECT_TRUE(fs::exists(mixed));

  // Each half is one channel holding only its own side.
  const auto left = decode(local);
  EXPECT_EQ(left.channels, 1);
  EXPECT_EQ(left.sample_rate, 16000u);
  EXPECT_NEAR(left.seconds(), 2.0, 0.1);
  // The tone was put on the left, so it must turn up in the half named micsplit, and the other
  // half must be silent.
  EXPECT_GT(channel_peak(left, 0), 2000);
  const auto right = decode(remote);
  EXPECT_EQ(right.channels, 1);
  EXPECT_EQ(right.sample_rate, 16000u);
  EXPECT_NEAR(right.seconds(), 2.0, 0.1);
  EXPECT_LT(right.peak(), 50);
}

TEST_F(MeetingTest, FailedSplitRemovesBothHalvesAndKeepsTheMix) {
  const std::string mixed = (tmp() / "zelmar_zevuruvov_m_meeting.m4a").string();
  // Has the right name but holds no audio, so it passes the path check and then fails inside
  // ffmpeg.
  testing::write_file(mixed, std::string(4000, '\x17'));
  // A half left by an earlier attempt goes as well.
  testing::write_file(tmp() / "zelmar_zevuruvov_m_meeting_micsplit.mp3", "stale");
  platform::SystemProcessRunner sidecar;
  auto halves = split_meeting_audio(system_app_handle(sidecar, events), mixed);
  ASSERT_FALSE(halves);
  EXPECT_EQ(halves.error().kind, ErrorKind::TranscriptionError);
  EXPECT_TRUE(
      halves.error().message.starts_with("Failed to split meeting audio: ffmpeg exit Some(1): "))
      << halves.error().message;
  // The half written before the call is gone too, so a failed split cannot leave an old half that
  // looks like a fresh result.
  EXPECT_EQ(tmp_files(), std::vector<std::string>{"zelmar_zevuruvov_m_meeting.m4a"});
}

// Paths that are not valid UTF-8 cannot be handed on as text. The temporary directory as the
// environment names it (through the state home) and as it resolves can differ through a link.
TEST_F(MeetingTest, PathsThatAreNoTextAreRefusedBeforeAnythingRuns) {
  const fs::path real_valid = scratch("real");
  const fs::path real_invalid = scratch("real\xff");
  fs::create_directory(real_valid);
  fs::create_directory(real_invalid);
  // The two links are opposites: this one has a valid name and leads to a directory whose name is
  // not valid UTF-8, the next one has an invalid name and leads to a valid directory.
  fs::create_directory_symlink(real_invalid, scratch("link_to_invalid"));
  fs::create_directory_symlink(real_valid, scratch("link\xff"));
  // Which message appears tells which form of the path was used. Input tracks are resolved through
  // links, so an invalid real directory makes the mic or mixed path invalid. Outputs are named in
  // the temporary directory as the environment gives it, so an invalid link name is found there,
  // after the inputs have passed.
  struct Case {
    fs::path state_home;  // as the environment names it
    fs::path real_home;   // where it really is
    bool mix;
    const char* message;
  } cases[] = {
      {scratch("link\xff"), real_valid, true, "Invalid output path"},
      {scratch("link_to_invalid"), real_invalid, true, "Invalid mic path"},
      {scratch("link_to_invalid"), real_invalid, false, "Invalid mixed path"},
      {scratch("link\xff"), real_valid, false, "Invalid split path"},
  };
  for (const auto& c : cases) {
    // Holds for one round, then the destructor puts the environment back. It has to be set before
    // temp_dir() is asked, as that answer depends on it.
    testing::ScopedEnv env("XDG_STATE_HOME", c.state_home.string());
    const fs::path named = util::temp_dir();
    // The same subdirectory below the real home. The relative part is worked out on the text
    // alone, since resolving the links first would take away the difference that the test is
    // about.
    const fs::path files = c.real_home / named.lexically_relative(c.state_home);
    fs::create_directories(files);
    testing::write_file(files / "zelmar_zevuruvov_a.wav", "a");
    testing::write_file(files / "zelmar_zevuruvov_b_system.wav", "b");
    FakeSidecar sidecar;
    const AppHandle app = system_app_handle(sidecar, events);
    const std::string a = (named / "zelmar_zevuruvov_a.wav").string();
    const std::string b = (named / "zelmar_zevuruvov_b_system.wav").string();
    // The error is read directly, as both calls are expected to be refused. The mix gets offset 0,
    // so the paths are the only thing it could object to.
    const ZelmarError error =
        c.mix ? mix_meeting_audio(app, a, b, 0).error() : split_meeting_audio(app, a).error();
    EXPECT_EQ(error, ZelmarError::of(ErrorKind::ValidationError, c.message)) << c.message;
    // Refusal comes before ffmpeg is run, and the input track is still in place afterwards.
    EXPECT_TRUE(sidecar.calls().empty());
    EXPECT_TRUE(fs::exists(files / "zelmar_zevuruvov_a.wav"));
  }
}

}  // namespace
}  // namespace zelmar::transcription

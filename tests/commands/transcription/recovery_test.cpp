/*
 * Checks how recordings left by an earlier run are offered to the page and settled. A test writes
 * files, queues them as one group in the shared recovered state, then asks through the command
 * harness: find describes the first group whose files are still there and leaves it queued, and
 * release takes it out, with or without deleting its files. Groups are offered in queue order, so
 * a test that needs the newest first must queue it first. Expected answers are compared as JSON
 * text where every value is known, and field by field where a duration is measured.
 */
#include "commands/transcription/recovery.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <sstream>
#include <thread>
#include <vector>

#include "commands/system_audio/wav_writer.hpp"
#include "commands/transcription/temp_audio.hpp"
#include "json/writer.hpp"
#include "modules/transcription/chunker.hpp"
#include "startup_sweep.hpp"
#include "support/audio_fixtures.hpp"
#include "support/child_process.hpp"
#include "support/command_harness.hpp"
#include "util/base64.hpp"

namespace zelmar::commands {
namespace {

namespace fs = std::filesystem;
using testing::base64;
using testing::CommandHarness;

// Returns a copy, because the parsed string lives in the buffers of the local parser and would
// dangle once that is destroyed.
std::string unquote(const std::string& json_text) {
  simdjson::dom::parser p;
  return std::string(p.parse(json_text).get_string().value());
}

// Each test gets a fresh fixture, so the queue starts empty and holds just what the test puts
// there with keep(). The harness is given no sweep result by itself.
class Recovery : public ::testing::Test {
 protected:
  // Queues a group's files in the state as the start-up sweep would, after those queued.
  void keep(RecordingGroupFiles files) {
    (*h_.state.recovered.lock())->push_back(std::move(files));
  }

  CommandHarness h_;
};

TEST_F(Recovery, NothingKeptAnswersNullEitherWay) {
  // For find, null means that nothing is waiting. For release, null is also the answer when a
  // group was settled, so the tests below look at the files or call find again to tell the two
  // apart.
  EXPECT_EQ(h_.call("find_recoverable_recording").json, "null");
  EXPECT_EQ(h_.call("release_recoverable_recording", R"({"delete":true})").json, "null");
  EXPECT_EQ(h_.call("release_recoverable_recording", R"({"delete":false})").json, "null");
}

TEST_F(Recovery, DescribesTheKeptRecordingWithItsMeasuredDuration) {
  const fs::path rec = h_.tmp() / "zelmar_zevuruvov_a.wav";
  ASSERT_TRUE(testing::make_tone(rec, 1.5, {"-ar", "16000", "-ac", "1"}));
  // The odd 123 ms show that the time is reported to the millisecond: cut to whole seconds it
  // would end in 000. The detour through from_sys is needed because the file clock may count from
  // another epoch than the system clock.
  fs::last_write_time(
      rec, fs::file_time_type::clock::from_sys(std::chrono::sys_time<std::chrono::milliseconds>(
               std::chrono::milliseconds(1'700'000'000'123))));
  keep({rec});
  const std::string expected =
      "{\"path\":" + json::quote(rec.string()) +
      ",\"sizeBytes\":" + std::to_string(fs::file_size(rec)) +
      ",\"modifiedEpochMs\":1700000000123,\"durationSeconds\":1.5,"
      "\"kind\":\"mic\",\"systemPath\":null,\"keptTracks\":null,\"waitingCount\":1}";
  EXPECT_EQ(h_.call("find_recoverable_recording").json, expected);
  // The same answer twice: a find neither takes the group out of the queue nor changes its file,
  // so the page may ask again after a reload.
  EXPECT_EQ(h_.call("find_recoverable_recording").json, expected);
  EXPECT_TRUE(fs::exists(rec));
}

TEST_F(Recovery, UnreadableAudioIsOfferedWithoutDuration) {
  const fs::path rec = h_.tmp() / "zelmar_zevuruvov_b.webm";
  // Nine bytes, which is the sizeBytes expected below. The content can't be decoded, so the
  // duration has to be null, yet the recording is still offered.
  testing::write_file(rec, "not audio");
  fs::last_write_time(
      rec, fs::file_time_type::clock::from_sys(
               std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(1500))));
  keep({rec});
  EXPECT_EQ(h_.call("find_recoverable_recording").json,
            "{\"path\":" + json::quote(rec.string()) +
                ",\"sizeBytes\":9,\"modifiedEpochMs\":1500,\"durationSeconds\":null,"
                "\"kind\":\"mic\",\"systemPath\":null,\"keptTracks\":null,\"waitingCount\":1}");
  // The measuring copy does not stay behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(h_.tmp()), fs::directory_iterator()), 1);
}

// The element points into the parser's memory. The parser must outlive it, and the next parse with
// the same parser invalidates the elements and string views taken before; tests that parse twice
// fetch a new record first.
simdjson::dom::element parse(simdjson::dom::parser& parser, const std::string& json) {
  return parser.parse(json).value();
}

// A WebM as a browser's recorder writes it: a live stream with 1 s clusters and no duration.
::testing::AssertionResult make_live_webm(const fs::path& out, double seconds) {
  // One cluster per second bounds what a cut-off file can lose at its end, which the test with
  // half a file relies on.
  return testing::make_piped_tone(
      out, seconds, {"-c:a", "libopus", "-b:a", "48k", "-live", "1", "-cluster_time_limit", "1000"},
      "webm");
}

TEST_F(Recovery, ARecordingWrittenWhileRecordingIsOfferedWithItsDecodedLength) {
  const fs::path source = h_.root() / "live.webm";
  ASSERT_TRUE(make_live_webm(source, 5.0));
  // Guards the test itself: if the file stated a duration, the length could be read from its
  // header and the decoding path would go untested.
  ASSERT_FALSE(transcription::parse_duration(*transcription::ffmpeg_probe(h_.app, source)))
      << "the fixture should state no duration, as a recorder's WebM does";

  // The page writes it piece by piece; then the run ends without a Stop.
  const std::string bytes = testing::read_file(source);
  const std::string path =
      unquote(h_.call("create_temp_recording", R"({"extension":"webm"})").json);
  // Each piece is encoded on its own, and substr shortens the last one to what is left. The
  // sizeBytes check at the end shows that the pieces joined up to the source's exact length.
  for (std::size_t at = 0; at < bytes.size(); at += 6000)
    ASSERT_EQ(
        h_.call("append_temp_audio", "{\"path\":" + json::quote(path) + ",\"audioBase64\":\"" +
                                         base64(bytes.substr(at, 6000)) + "\"}")
            .json,
        "null");
  std::ostringstream said;
  // The sweep is given only a stream and returns its queue, so the test moves the group into the
  // state itself. The result must be exactly one group of one file: the fixture live.webm may not
  // turn up in it.
  const RecoveryQueue kept = startup_sweep(said);
  ASSERT_EQ(kept, RecoveryQueue{{fs::path(path)}});
  keep(kept.front());

  simdjson::dom::parser parser;
  const std::string found = h_.call("find_recoverable_recording").json;
  const auto record = parse(parser, found);
  EXPECT_EQ(std::string_view(record["kind"]), "mic") << found;
  EXPECT_EQ(std::string_view(record["path"]), path);
  EXPECT_TRUE(record["systemPath"].is_null());
  EXPECT_EQ(std::uint64_t(record["sizeBytes"]), bytes.size());
  // The file states no duration, so this figure can only come from decoding it to the end; the
  // tolerance allows for codec padding.
  EXPECT_NEAR(double(record["durationSeconds"]), 5.0, 0.1) << found;
}

TEST_F(Recovery, ARecordingCutOffMidPieceStillHasTheLengthItReaches) {
  const fs::path source = h_.root() / "live.webm";
  ASSERT_TRUE(make_live_webm(source, 6.0));
  const std::string bytes = testing::read_file(source);
  const fs::path rec = h_.tmp() / "zelmar_zevuruvov_cut.webm";
  // A little over half of a 6 s tone at a nearly even bitrate holds about 3 s. The bounds of 2 and
  // 4 leave a cluster of 1 s on either side, while a length of null, 0 or the full 6 s would fail.
  testing::write_file(rec, bytes.substr(0, bytes.size() / 2 + 123));
  keep({rec});
  simdjson::dom::parser parser;
  const std::string found = h_.call("find_recoverable_recording").json;
  const double seconds = double(parse(parser, found)["durationSeconds"]);
  EXPECT_GT(seconds, 2.0) << found;
  EXPECT_LT(seconds, 4.0) << found;
}

TEST_F(Recovery, AnUnmixedMeetingIsOfferedAsItsTwoTracksAndReleasedWhole) {
  const std::string uuid = "0b6c2f8e-1d1a-4c55-9a57-3f1d2e4b5a6c";
  const fs::path mic = h_.tmp() / ("zelmar_zevuruvov_" + uuid + ".webm");
  const fs::path system = h_.tmp() / ("zelmar_zevuruvov_" + uuid + "_system.wav");
  ASSERT_TRUE(make_live_webm(mic, 3.0));
  ASSERT_TRUE(testing::make_tone(system, 4.0, {"-ar", "48000", "-ac", "2", "-c:a", "pcm_s16le"}));
  // A capture killed mid-way never completed its header sizes.
  std::string wav = testing::read_file(system);
  // Bytes 4 to 7 hold the RIFF size. Four bytes replace four, so the samples behind them don't
  // move.
  wav.replace(4, 4, std::string(4, '\0'));
  // The data chunk is searched for, not taken to start at byte 36, since an encoder may put other
  // chunks before it. Its size is the four bytes right after the name.
  wav.replace(wav.find("data") + 4, 4, std::string(4, '\0'));
  testing::write_file(system, wav);
  keep({mic, system});

  simdjson::dom::parser parser;
  const std::string found = h_.call("find_recoverable_recording").json;
  const auto record = parse(parser, found);
  EXPECT_EQ(std::string_view(record["kind"]), "meetingTracks") << found;
  EXPECT_EQ(std::string_view(record["path"]), mic.string());
  EXPECT_EQ(std::string_view(record["systemPath"]), system.string());
  // The size is that of the microphone track alone, not the sum of both, whereas the duration
  // below takes both tracks into account: the longer of 3 s and 4 s.
  EXPECT_EQ(std::uint64_t(record["sizeBytes"]), fs::file_size(mic));
  // As long as the longer track.
  EXPECT_NEAR(double(record["durationSeconds"]), 4.0, 0.1) << found;

  // The page mixes them without the offset the crashed run knew.
  Reply mixed = h_.call("mix_meeting_audio", "{\"micPath\":" + json::quote(mic.string()) +
                                                 ",\"systemPath\":" + json::quote(system.string()) +
                                                 ",\"sysLeadMs\":0}");
  // Mixing has to cope with the zeroed header sizes too, not just the measuring.
  ASSERT_TRUE(mixed.ok) << mixed.json;
  // This parse reuses the parser, so record must not be read from here on.
  EXPECT_TRUE(fs::exists(std::string_view(parse(parser, mixed.json)["path"])));

  // Released with deletion, the group goes whole.
  ASSERT_TRUE(testing::make_tone(mic, 0.5));
  // Both tracks are written anew, so that the two releases below start with files present whatever
  // the mix did with the old ones.
  ASSERT_TRUE(testing::make_tone(system, 0.5));
  EXPECT_EQ(h_.call("release_recoverable_recording", R"({"delete":false})").json, "null");
  EXPECT_TRUE(fs::exists(mic) && fs::exists(system));
  // The release without deletion took the group out of the queue, so it has to be queued again
  // before the deleting one can find it.
  keep({mic, system});
  EXPECT_EQ(h_.call("release_recoverable_recording", R"({"delete":true})").json, "null");
  EXPECT_FALSE(fs::exists(mic));
  EXPECT_FALSE(fs::exists(system));
}

// A power cut before the system track's first flush leaves it empty (or a header alone): the
// meeting is offered as one that lost that side, never as a plain recording without a word. A
// restore keeps the microphone track and drops the empty one; a discard removes both.
TEST_F(Recovery, AMeetingWhoseSystemTrackHoldsNothingIsOfferedAsHavingLostThatSide) {
  const std::string uuid = "3c1f0d6e-2b7a-4e5c-8d9f-0a1b2c3d4e5f";
  const fs::path mic = h_.tmp() / ("zelmar_zevuruvov_" + uuid + ".webm");
  const fs::path system = h_.tmp() / ("zelmar_zevuruvov_" + uuid + "_system.wav");
  ASSERT_TRUE(make_live_webm(mic, 3.0));
  // Empty, and a header alone (a capture that never got its first samples to the disk).
  for (const bool header : {false, true}) {
    // The two rounds differ in size on disk, 0 bytes against a complete header, but neither holds
    // a sample, so both must get the same answer.
    if (header) {
      auto writer = system_audio::WavWriter::create(system, 2, 48000);
      ASSERT_TRUE(writer && writer->finish());
    } else {
      testing::write_file(system, "");
    }
    keep({mic, system});
    simdjson::dom::parser parser;
    const std::string found = h_.call("find_recoverable_recording").json;
    const auto record = parse(parser, found);
    EXPECT_EQ(std::string_view(record["kind"]), "meetingLostSide") << found;
    EXPECT_EQ(std::string_view(record["path"]), mic.string());
    EXPECT_EQ(std::string_view(record["systemPath"]), system.string());
    // With nothing in the system track, the length is that of the microphone track.
    EXPECT_NEAR(double(record["durationSeconds"]), 3.0, 0.1) << found;
    // Only the first round releases here, which empties the queue and removes the empty track. The
    // second round leaves its group waiting, and the deleting release after the loop settles that
    // one.
    if (!header) {
      EXPECT_EQ(h_.call("release_recoverable_recording", R"({"delete":false})").json, "null");
      EXPECT_TRUE(fs::exists(mic));
      EXPECT_FALSE(fs::exists(system));
    }
  }
  EXPECT_EQ(h_.call("release_recoverable_recording", R"({"delete":true})").json, "null");
  EXPECT_FALSE(fs::exists(mic) || fs::exists(system));
}

TEST_F(Recovery, AMeetingsSystemTrackAloneAndAFinishedMixAreOfferedAsMeetings) {
  const fs::path system = h_.tmp() / "zelmar_zevuruvov_5e0c_system.wav";
  ASSERT_TRUE(testing::make_tone(system, 2.0));
  keep({system});
  simdjson::dom::parser parser;
  std::string found = h_.call("find_recoverable_recording").json;
  auto record = parse(parser, found);
  EXPECT_EQ(std::string_view(record["kind"]), "meetingTracks") << found;
  // With no microphone track, path is null and the size and duration describe the system track
  // instead. A page must therefore be ready for a null path.
  EXPECT_TRUE(record["path"].is_null()) << found;
  EXPECT_EQ(std::string_view(record["systemPath"]), system.string());
  EXPECT_EQ(std::uint64_t(record["sizeBytes"]), fs::file_size(system));
  EXPECT_NEAR(double(record["durationSeconds"]), 2.0, 0.05);
  EXPECT_EQ(h_.call("release_recoverable_recording", R"({"delete":true})").json, "null");
  EXPECT_FALSE(fs::exists(system));

  // The deleting release above emptied the queue, so the mix is now first in line. It counts as a
  // meeting although no separate track is left.
  const fs::path mix = h_.tmp() / "zelmar_zevuruvov_7a7a_meeting.m4a";
  ASSERT_TRUE(testing::make_tone(mix, 1.0, {"-ac", "2", "-c:a", "aac"}));
  keep({mix});
  found = h_.call("find_recoverable_recording").json;
  record = parse(parser, found);
  EXPECT_EQ(std::string_view(record["kind"]), "meeting") << found;
  EXPECT_EQ(std::string_view(record["path"]), mix.string());
  EXPECT_TRUE(record["systemPath"].is_null());
}

TEST_F(Recovery, OffersTheNewestGroupThenTheNextOnceEachIsSettled) {
  const fs::path newer = h_.tmp() / "zelmar_zevuruvov_b.wav";
  const fs::path older = h_.tmp() / "zelmar_zevuruvov_a.wav";
  const fs::path gone = h_.tmp() / "zelmar_zevuruvov_gone.wav";
  ASSERT_TRUE(testing::make_tone(newer, 1.0));
  ASSERT_TRUE(testing::make_tone(older, 2.0));
  // keep() appends, so the queue is newer, gone, older, the order that the sweep is meant to
  // deliver: newest first.
  keep({newer});
  keep({gone});
  keep({older});

  simdjson::dom::parser parser;
  std::string found = h_.call("find_recoverable_recording").json;
  auto record = parse(parser, found);
  EXPECT_EQ(std::string_view(record["path"]), newer.string()) << found;
  // The count is 3 although one group's file doesn't exist: a missing group further back still
  // counts until it comes to the front.
  EXPECT_EQ(std::uint64_t(record["waitingCount"]), 3u) << found;
  EXPECT_EQ(h_.call("find_recoverable_recording").json, found) << "a find changes nothing";

  // Recovered: it stays for the page, and the next one is offered. One whose files went since
  // start-up waits no longer.
  EXPECT_EQ(h_.call("release_recoverable_recording", R"({"delete":false})").json, "null");
  found = h_.call("find_recoverable_recording").json;
  record = parse(parser, found);
  EXPECT_EQ(std::string_view(record["path"]), older.string()) << found;
  // After the release the queue is gone, older. The find passes over the missing group and drops
  // it, so the count falls from 3 to 1 and not to 2.
  EXPECT_EQ(std::uint64_t(record["waitingCount"]), 1u) << found;
  EXPECT_NEAR(double(record["durationSeconds"]), 2.0, 0.05) << found;

  EXPECT_EQ(h_.call("release_recoverable_recording", R"({"delete":true})").json, "null");
  EXPECT_EQ(h_.call("find_recoverable_recording").json, "null");
  EXPECT_TRUE(fs::exists(newer));
  EXPECT_FALSE(fs::exists(older));
}

// Builds a release that names the group it means. Without a path the release settles whatever is
// first in line; with one, it has to match the group on offer.
std::string release_args(bool del, const fs::path& path) {
  return std::string("{\"delete\":") + (del ? "true" : "false") +
         ",\"path\":" + json::quote(path.string()) + "}";
}

// The full answer to a named release that matches nothing on offer. Comparing the whole text also
// pins the error type that the page sees.
constexpr const char* kNoLongerWaiting =
    R"({"message":"Recording is no longer waiting for recovery","type":"ValidationError"})";

TEST_F(Recovery, AReleaseNamingWhatWasOfferedSettlesThatGroupOnly) {
  const fs::path newer = h_.tmp() / "zelmar_zevuruvov_n.wav";
  const fs::path older = h_.tmp() / "zelmar_zevuruvov_o.wav";
  // The content isn't valid audio, which doesn't matter here: a group is offered and released
  // whether or not its length can be measured.
  for (const auto& file : {newer, older}) testing::write_file(file, "sound");
  keep({newer});
  keep({older});
  simdjson::dom::parser parser;
  ASSERT_EQ(std::string_view(parse(parser, h_.call("find_recoverable_recording").json)["path"]),
            newer.string());

  // A double click on Discard: the second release names what is already settled.
  EXPECT_EQ(h_.call("release_recoverable_recording", release_args(true, newer)).json, "null");
  // By now older is first in line. Without the name check this second call would delete a
  // recording that was never shown.
  EXPECT_EQ(h_.call("release_recoverable_recording", release_args(true, newer)).json,
            kNoLongerWaiting);
  EXPECT_FALSE(fs::exists(newer));
  EXPECT_TRUE(fs::exists(older)) << "the group the user never saw stays";

  // A page that names a group not first in line (or none of ours) settles nothing either way.
  for (const fs::path& wrong : {newer, h_.tmp() / "zelmar_zevuruvov_x.wav", fs::path("")})
    for (bool del : {true, false})
      EXPECT_EQ(h_.call("release_recoverable_recording", release_args(del, wrong)).json,
                kNoLongerWaiting)
          << wrong;
  // Six refused calls, three of them asking for deletion, must leave the waiting group and its
  // file as they were.
  EXPECT_TRUE(fs::exists(older));
  ASSERT_EQ(std::string_view(parse(parser, h_.call("find_recoverable_recording").json)["path"]),
            older.string());

  EXPECT_EQ(h_.call("release_recoverable_recording", release_args(false, older)).json, "null");
  EXPECT_TRUE(fs::exists(older)) << "restored, it stays for the page";
  EXPECT_EQ(h_.call("find_recoverable_recording").json, "null");
  // With nothing waiting, a named release fails and an unnamed one is still no error.
  EXPECT_EQ(h_.call("release_recoverable_recording", release_args(true, older)).json,
            kNoLongerWaiting);
  // The unnamed form answers null on an empty queue, and the file stays: it left the queue when it
  // was restored, so a later delete has no claim on it.
  EXPECT_EQ(h_.call("release_recoverable_recording", R"({"delete":true})").json, "null");
  EXPECT_TRUE(fs::exists(older));
}

// The check of the name and the removal from the queue have to happen as one step. If they were
// apart, two threads could both see first at the front, and the later one would settle second.
TEST_F(Recovery, ReleasesNamingTheSameGroupAtOnceSettleItOnce) {
  const fs::path first = h_.tmp() / "zelmar_zevuruvov_f.wav";
  const fs::path second = h_.tmp() / "zelmar_zevuruvov_g.wav";
  for (const auto& file : {first, second}) testing::write_file(file, "sound");
  keep({first});
  keep({second});
  // Atomic because all eight threads may add to it. They only count, and the expectations run
  // after the joins, when nothing changes the queue or the files any more.
  std::atomic<int> settled = 0;
  std::vector<std::thread> clicks;
  for (int i = 0; i < 8; ++i)
    clicks.emplace_back([&] {
      if (release_recoverable_recording(h_.state.recovered, true, first.string())) ++settled;
    });
  for (auto& click : clicks) click.join();
  EXPECT_EQ(settled, 1);
  EXPECT_FALSE(fs::exists(first));
  EXPECT_TRUE(fs::exists(second));
  // Two groups less the one settled: the seven losing calls must not have taken second out.
  EXPECT_EQ((*h_.state.recovered.lock())->size(), 1u);
}

TEST_F(Recovery, AMeetingWithOnlyItsSystemTrackIsReleasedByThatTracksPath) {
  const fs::path system = h_.tmp() / "zelmar_zevuruvov_s_system.wav";
  const fs::path next = h_.tmp() / "zelmar_zevuruvov_t.wav";
  ASSERT_TRUE(testing::make_tone(system, 0.5));
  testing::write_file(next, "sound");
  keep({system});
  keep({next});
  simdjson::dom::parser parser;
  const auto record = parse(parser, h_.call("find_recoverable_recording").json);
  ASSERT_TRUE(record["path"].is_null());
  ASSERT_EQ(std::string_view(record["systemPath"]), system.string());
  // The offer had a null path, so the page can only name the group by its systemPath, and release
  // has to accept that as the group's name.
  EXPECT_EQ(h_.call("release_recoverable_recording", release_args(true, system)).json, "null");
  EXPECT_FALSE(fs::exists(system));
  EXPECT_TRUE(fs::exists(next));
}

TEST_F(Recovery, AMixIsOfferedWithTheTracksItKeptAndDiscardedWithThem) {
  const fs::path mix = h_.tmp() / "zelmar_zevuruvov_g_meeting.m4a";
  const fs::path mic = h_.tmp() / "zelmar_zevuruvov_g.webm";
  const fs::path system = h_.tmp() / "zelmar_zevuruvov_g_system.wav";
  ASSERT_TRUE(testing::make_tone(mix, 1.0, {"-ac", "2", "-c:a", "aac"}));
  for (const auto& track : {mic, system}) testing::write_file(track, "t");
  // The mix comes first in the group, followed by the tracks it kept. Both tracks must be there
  // for keptTracks to be filled in.
  keep({mix, mic, system});
  // Only the start and the end of the answer are compared, since the size, time and measured
  // duration between them depend on the encoder and the clock.
  const std::string expected_tail =
      ",\"kind\":\"meeting\",\"systemPath\":null,\"keptTracks\":{\"micPath\":" +
      json::quote(mic.string()) + ",\"systemPath\":" + json::quote(system.string()) +
      "},\"waitingCount\":1}";
  const std::string found = h_.call("find_recoverable_recording").json;
  EXPECT_TRUE(found.starts_with("{\"path\":" + json::quote(mix.string()) + ",")) << found;
  EXPECT_TRUE(found.ends_with(expected_tail)) << found;
  EXPECT_EQ(h_.call("release_recoverable_recording", R"({"delete":true})").json, "null");
  for (const auto& file : {mix, mic, system}) EXPECT_FALSE(fs::exists(file)) << file;

  // A single track beside a mix was on its way out after a mix that was complete: not offered,
  // and it goes when the mix is recovered.
  ASSERT_TRUE(testing::make_tone(mix, 1.0, {"-ac", "2", "-c:a", "aac"}));
  testing::write_file(system, "t");
  keep({mix, system});
  simdjson::dom::parser parser;
  EXPECT_TRUE(parse(parser, h_.call("find_recoverable_recording").json)["keptTracks"].is_null());
  EXPECT_EQ(h_.call("release_recoverable_recording", R"({"delete":false})").json, "null");
  EXPECT_TRUE(fs::exists(mix));
  // Even a release that keeps the recording removes the stray track; delete set to false protects
  // the mix, not all files of the group.
  EXPECT_FALSE(fs::exists(system));
}

// Each time is hours, minutes and seconds, and the last one wins: in the first case 00:00:00.02 is
// passed over and 00:01:05.50 gives 60 + 5.5 = 65.5. Text without a time, N/A, a negative time and
// one with only two fields all give no length, never 0. The two expected numbers are exact in
// binary, so plain equality works.
TEST(DecodedLength, ReadsTheLastTimeOfAProbe) {
  struct Case {
    const char* output;
    std::optional<double> seconds;
  };
  for (const Case& c : {
           Case{"size=N/A time=00:00:00.02 bitrate=N/A\rsize=N/A time=00:01:05.50 bitrate=N/A",
                65.5},
           Case{"time=01:00:00.00", 3600.0},
           Case{"Duration: N/A, start: 0\nno progress", std::nullopt},
           Case{"time=N/A bitrate=N/A", std::nullopt},
           Case{"time=-00:00:00.01 bitrate=N/A", std::nullopt},
           Case{"time=00:01 bitrate=N/A", std::nullopt},
       })
    EXPECT_EQ(transcription::parse_decoded_length(c.output), c.seconds) << c.output;
}

TEST_F(Recovery, AnotherUsersFileIsNeverOffered) {
  const fs::path rec = h_.tmp() / "zelmar_zevuruvov_d.wav";
  // Valid audio under a usual name, which the tests above show would be offered. Handing it to
  // another user is what turns the answer into null.
  ASSERT_TRUE(testing::make_tone(rec, 0.5));
  ASSERT_EQ(testing::hand_to_user(rec, 65534), "");
  keep({rec});
  EXPECT_EQ(h_.call("find_recoverable_recording").json, "null");
}

TEST_F(Recovery, ReleaseKeepsOrRemovesTheFileAndEmptiesTheState) {
  const fs::path a = h_.tmp() / "zelmar_zevuruvov_c.webm";
  testing::write_file(a, "x");
  keep({a});
  EXPECT_EQ(h_.call("release_recoverable_recording", R"({"delete":false})").json, "null");
  EXPECT_EQ(h_.call("find_recoverable_recording").json, "null");
  EXPECT_TRUE(fs::exists(a));

  // Either kind of release empties the queue, so the same file must be queued again before
  // deletion can be tried on it.
  keep({a});
  EXPECT_EQ(h_.call("release_recoverable_recording", R"({"delete":true})").json, "null");
  EXPECT_FALSE(fs::exists(a));
  EXPECT_EQ(h_.call("find_recoverable_recording").json, "null");
}

TEST_F(Recovery, AVanishedRecordingIsNoneAndItsReleaseIsQuiet) {
  keep({h_.tmp() / "zelmar_zevuruvov_gone.webm"});
  EXPECT_EQ(h_.call("find_recoverable_recording").json, "null");
  // Deleting a file that is already gone is no error, so the page needs no special case for a
  // recording that vanished between start-up and its answer.
  EXPECT_EQ(h_.call("release_recoverable_recording", R"({"delete":true})").json, "null");
}

TEST_F(Recovery, APoisonedStateIsReportedByBothCommands) {
  // From here on the state can't be used, and each command must say so: a null would tell the page
  // that no recording is waiting.
  h_.state.recovered.poison_for_test();
  const char* poisoned = R"({"message":"Recovery state poisoned","type":"InternalError"})";
  EXPECT_EQ(h_.call("find_recoverable_recording").json, poisoned);
  // The named release below reports the poisoned state as well, not that the recording is no
  // longer waiting, since the queue can't be consulted to decide that.
  EXPECT_EQ(h_.call("release_recoverable_recording", R"({"delete":true})").json, poisoned);
  EXPECT_EQ(h_.call("release_recoverable_recording", R"({"delete":true,"path":"x"})").json,
            poisoned);
  // Arguments are checked before the command touches the state: even with the state poisoned, a
  // wrong type gets the argument message. That answer is a bare JSON string, while the command's
  // own errors are objects with a message and a type.
  EXPECT_EQ(
      h_.call("release_recoverable_recording", R"({"delete":"yes"})").json,
      R"("invalid args `delete` for command `release_recoverable_recording`: invalid type: string \"yes\", expected a boolean")");
  EXPECT_EQ(
      h_.call("release_recoverable_recording", R"({"delete":true,"path":1})").json,
      R"("invalid args `path` for command `release_recoverable_recording`: invalid type: integer `1`, expected a string")");
}

}  // namespace
}  // namespace zelmar::commands

#include "commands/transcription/transcribe.hpp"

#include <gtest/gtest.h>

#include <future>

#include "app/app_handle.hpp"
#include "support/audio_fixtures.hpp"
#include "support/cloud_standin.hpp"
#include "support/command_harness.hpp"
#include "support/recording_event_sink.hpp"
#include "support/temp_dir.hpp"

namespace zelmar::commands {
namespace {

namespace fs = std::filesystem;
using testing::CloudRoute;
using testing::StandinReply;
using transcription::Segment;
using transcription::TranscriptionResult;

class TranscribeTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no request is built from the address
  // of a server that did not start.
  void SetUp() override { ASSERT_TRUE(standin.start()); }

  // The values are positional and have to follow the member order of TranscribeRequest. The limit
  // is in MiB, and the default of 24 is far above the one-second clips, which therefore go up
  // whole.
  TranscribeRequest request(const std::string& name, double limit = 24) const {
    return {"zelmar-cloud",        "transcribing", "key-1",
            (dir / name).string(), limit,          standin.base_url() + "/v1",
            std::nullopt};
  }
  // The full address that a failed call quotes in its error. Requests carry just the part up to
  // /v1, and the client appends the rest.
  std::string url() const { return standin.base_url() + "/v1/audio/transcriptions"; }

  // Ten seconds of tone as M4A: its converted copy (16 kHz mono PCM, 320,078 bytes) goes up in
  // four parts under a limit of 0.1 MiB.
  void make_long_m4a(const std::string& name) {
    ASSERT_TRUE(testing::make_tone(dir / name, 10, {"-c:a", "aac", "-f", "mp4"}));
  }

  // What the source folder holds, and what the temporary directory still holds afterwards
  // (derived files are gone by then).
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    // Both folders go into one list, so a derived file left in either shows up as an extra name.
    // Directory order is unspecified, hence the sort before comparing.
    for (const fs::path& folder : {dir.path(), tmp.path()})
      for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<std::string> uploaded() const {
    std::vector<std::string> names;
    // Derived names hold a random UUID, which is masked as U to make them comparable. A request
    // without a file part is listed as "?", so the comparison fails instead of reading a part that
    // is absent.
    for (const auto& r : standin.requests(CloudRoute::Transcriptions))
      names.push_back(r.part("file") ? testing::masked_uuids(r.part("file")->filename) : "?");
    return names;
  }
  std::vector<std::string> progress() const {
    std::vector<std::string> payloads;
    for (const auto& [name, payload] : events.events()) {
      // A non-fatal check: an event of another name fails the test, yet its payload is still
      // listed, which helps to see what was sent.
      EXPECT_EQ(name, "transcription-progress");
      payloads.push_back(payload);
    }
    return payloads;
  }

  testing::TempDir dir;
  // Members are built in the order declared: state must come before tmp, which takes its path, and
  // runner and events before app, which is made from them.
  testing::TempDir state;
  testing::RecordingsFolder tmp{state.path()};
  testing::CloudStandin standin;
  platform::SystemProcessRunner runner;
  testing::RecordingEventSink events;
  AppHandle app = system_app_handle(runner, events);
};

TEST_F(TranscribeTest, SmallFilesGoUpWholeWithoutProgressAndCopiesAreRemoved) {
  ASSERT_TRUE(testing::make_tone(dir / "memo.Wav", 1));
  ASSERT_TRUE(testing::make_tone(dir / "voice.m4a", 1, {"-c:a", "aac", "-f", "mp4"}));
  for (const char* name : {"memo.Wav", "voice.m4a"}) {
    auto result = run_transcription(app, request(name));
    // GoogleTest evaluates the streamed text only when the check fails, so error() is not read
    // from a result that holds a value.
    ASSERT_TRUE(result) << error_display(result.error());
    EXPECT_EQ(result->text, "Stand-in transcript.");
  }
  // The WAV goes up under its own name, its extension matching in mixed case too, while the M4A
  // goes up as a converted copy ending in _norm.wav.
  EXPECT_EQ(uploaded(), (std::vector<std::string>{"memo.Wav", "zelmar_zevuruvov_U_norm.wav"}));
  EXPECT_TRUE(events.events().empty());
  EXPECT_EQ(files(), (std::vector<std::string>{"memo.Wav", "voice.m4a"}));
}

TEST_F(TranscribeTest, LargeFilesGoUpInPartsWithProgressAndAMergedResult) {
  make_long_m4a("voice.m4a");
  // One reply for each part, used up in upload order. The second is empty and the first ends its
  // speech before its part is over, the two cases in which adding up segment times would give
  // wrong offsets.
  standin.script_queue(CloudRoute::Transcriptions,
                       {{200, R"({"text":"one","segments":[{"start":0,"end":1.5,"text":"a"},
                 {"start":1.5,"end":2.75,"text":"b","speaker_id":"A"}]})"},
                        {200, R"({"text":"","segments":[]})"},
                        {200, R"({"text":"three","segments":[{"start":0.25,"end":1,"text":"c"}]})"},
                        {200, R"({"text":"four","segments":[{"start":0,"end":0.5,"text":"d"}]})"}});
  auto result = run_transcription(app, request("voice.m4a", 0.1));
  ASSERT_TRUE(result) << error_display(result.error());
  // Each part's times count from where it was cut, i × the part length, the empty second part
  // and the silence after 2.75 s in the first notwithstanding. The parts of 16 kHz mono PCM
  // (32,000 bytes a second) each hold 0.9 of 0.1 MiB.
  EXPECT_EQ(result->text, "one\n\n\n\nthree\n\nfour");
  // Fatal, because the lines below index up to segments[3].
  ASSERT_EQ(result->segments.size(), 4u);
  // The fourth part's segment starts at 0 within its part, so its merged start is exactly three
  // part lengths, about 8.85 s. Dividing by 3 recovers the real length for the checks that follow.
  const double part = result->segments[3].start / 3;
  // 0.1 MiB is 104,857.6 bytes and nine tenths of it 94,371.84, which last about 2.949 s. Ten
  // seconds hold 3.39 such lengths, hence four parts.
  EXPECT_NEAR(part, 0.1 * 1024 * 1024 * 0.9 / 32000, 0.01);
  EXPECT_EQ(result->segments[0], (Segment{0, 1.5, std::nullopt, "a"}));
  // The reply's speaker_id ends up as the segment's speaker; a segment without one keeps nullopt.
  EXPECT_EQ(result->segments[1], (Segment{1.5, 2.75, "A", "b"}));
  EXPECT_DOUBLE_EQ(result->segments[2].start, 0.25 + 2 * part);
  EXPECT_DOUBLE_EQ(result->segments[2].end, 1 + 2 * part);
  EXPECT_DOUBLE_EQ(result->segments[3].end, 0.5 + 3 * part);
  EXPECT_EQ(uploaded(), (std::vector<std::string>{
                            "zelmar_zevuruvov_U_chunk_1.wav", "zelmar_zevuruvov_U_chunk_2.wav",
                            "zelmar_zevuruvov_U_chunk_3.wav", "zelmar_zevuruvov_U_chunk_4.wav"}));
  // Four parts give five events: one with 0 done before the first upload, then one after each
  // part, the empty one included.
  EXPECT_EQ(progress(),
            (std::vector<std::string>{R"({"done":0,"total":4})", R"({"done":1,"total":4})",
                                      R"({"done":2,"total":4})", R"({"done":3,"total":4})",
                                      R"({"done":4,"total":4})"}));
  EXPECT_EQ(files(), std::vector<std::string>{"voice.m4a"});
}

TEST_F(TranscribeTest, LeavesTheSourceFolderAloneAndCallsOnOneFileApart) {
  // Files of the user's that bear the names copies and parts were once given beside the source.
  make_long_m4a("talk.m4a");
  testing::write_file(dir / "talk_norm.wav", "mine");
  testing::write_file(dir / "talk_norm_chunk_1.wav", "mine too");
  // Two transcriptions of the one file at once, one whole and one in parts.
  auto whole =
      std::async(std::launch::async, [&] { return run_transcription(app, request("talk.m4a")); });
  auto parts = run_transcription(app, request("talk.m4a", 0.1));
  // Should this fail and return early, the future from std::async waits for its thread when
  // destroyed, so the other call does not outlive the fixture it uses.
  ASSERT_TRUE(parts) << error_display(parts.error());
  // Waits for the second call; the folders and uploads below may be checked only after both have
  // ended.
  ASSERT_TRUE(whole.get());
  EXPECT_EQ(testing::read_file(dir / "talk_norm.wav"), "mine");
  EXPECT_EQ(testing::read_file(dir / "talk_norm_chunk_1.wav"), "mine too");
  EXPECT_EQ(files(),
            (std::vector<std::string>{"talk.m4a", "talk_norm.wav", "talk_norm_chunk_1.wav"}));
  // One whole upload plus four parts. Only the count is compared, as the two calls run at once and
  // their uploads may interleave in any order.
  EXPECT_EQ(uploaded().size(), 5u);
}

TEST_F(TranscribeTest, AFailedPartEndsTheCallLogsAndRemovesAllParts) {
  make_long_m4a("voice.m4a");
  // Two replies suffice for four parts, since the failure of the second must keep the third and
  // fourth from being sent.
  standin.script_queue(CloudRoute::Transcriptions,
                       {{200, R"({"text":"one"})"}, {500, R"({"error":"boom"})"}});
  ::testing::internal::CaptureStderr();
  auto result = run_transcription(app, request("voice.m4a", 0.1));
  // Ends the capture before the checks, so that their own output is not swallowed.
  const std::string log = ::testing::internal::GetCapturedStderr();

  // The body's "error" is a string, not an object with a message, so the whole body is kept as
  // text, followed by the method and address.
  const auto error =
      ZelmarError::api("Zelmar Cloud", 500, R"({"error":"boom"} (POST )" + url() + ")");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), error);
  // The log counts parts from 1, unlike the progress events, which give the number already done
  // and so stop at 1.
  EXPECT_EQ(log, "[zelmar-quarn] transcription chunk 2/4 failed: " + error_display(error) + "\n");
  EXPECT_EQ(uploaded().size(), 2u);
  EXPECT_EQ(progress(),
            (std::vector<std::string>{R"({"done":0,"total":4})", R"({"done":1,"total":4})"}));
  EXPECT_EQ(files(), std::vector<std::string>{"voice.m4a"});
}

TEST_F(TranscribeTest, TheLimitIsInclusiveAndNonPositiveLimitsAreRefused) {
  // 1/64 MiB is exactly 16,384 bytes. The files are no audio, which only the part plan notices.
  testing::write_file(dir / "exact.wav", std::string(16384, 'x'));
  testing::write_file(dir / "over.wav", std::string(16385, 'x'));
  testing::write_file(dir / "empty.wav", "");
  ASSERT_TRUE(testing::make_tone(dir / "tone.wav", 1));
  // An empty file under limit 0 still fits, as 0 <= 0, and goes up whole; under -1 it does not,
  // and cutting refuses it for being empty. The tone is over limit 0, from which a part length of
  // zero follows.
  const struct {
    const char* name;
    double limit;
    std::optional<std::string> chunking_error;  // none: uploaded whole
  } cases[] = {
      {"exact.wav", 1.0 / 64, std::nullopt},
      {"over.wav", 1.0 / 64, "ffmpeg remux failed (exit Some(1)): "},
      {"empty.wav", 0, std::nullopt},
      {"empty.wav", -1, "Input file is empty"},
      {"tone.wav", 0, "Computed chunk duration is non-positive"},
  };
  for (const auto& c : cases) {
    // Drops the uploads of the case before, so the counts below belong to this case alone.
    standin.reset();
    auto result = run_transcription(app, request(c.name, c.limit));
    if (!c.chunking_error) {
      EXPECT_TRUE(result) << c.name << ": " << error_display(result.error());
      EXPECT_EQ(uploaded().size(), 1u) << c.name;
      continue;
    }
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().kind, ErrorKind::ChunkingError) << c.name;
    // Only the start is compared, because ffmpeg's own output follows the colon in the remux case.
    EXPECT_TRUE(result.error().message.starts_with(*c.chunking_error)) << result.error().message;
    EXPECT_TRUE(uploaded().empty()) << c.name;
  }
  EXPECT_TRUE(events.events().empty());
  EXPECT_EQ(files(), (std::vector<std::string>{"empty.wav", "exact.wav", "over.wav", "tone.wav"}));
}

TEST_F(TranscribeTest, ProviderAndInputChecks) {
  ASSERT_TRUE(testing::make_tone(dir / "voice.m4a", 1, {"-c:a", "aac", "-f", "mp4"}));
  // Copies the default request and changes one thing in it, so each case differs from a working
  // call in a single field.
  const auto with = [&](const char* name, auto change) {
    TranscribeRequest r = request(name);
    change(r);
    return r;
  };
  const auto config =
      ZelmarError::of(ErrorKind::ConfigError,
                      "Zelmar Cloud requires an endpoint URL. Set it in Settings → API Keys.");
  // An absent and an empty endpoint give the same configuration error. Two blanks are not empty:
  // they pass that check and end as MissingApiKey, although a key is set.
  const struct {
    const char* case_name;
    TranscribeRequest request;
    std::optional<ZelmarError> error;
  } cases[] = {
      {"provider id in any case", with("voice.m4a", [](auto& r) { r.provider = "Zelmar-Cloud"; }),
       std::nullopt},
      {"unknown provider", with("voice.m4a", [](auto& r) { r.provider = "Other"; }),
       ZelmarError::of(ErrorKind::UnknownProvider, "Other")},
      {"empty endpoint", with("voice.m4a", [](auto& r) { r.endpoint = ""; }), config},
      {"no endpoint", with("voice.m4a", [](auto& r) { r.endpoint.reset(); }), config},
      {"blank endpoint passes the factory", with("voice.m4a", [](auto& r) { r.endpoint = "  "; }),
       ZelmarError::of(ErrorKind::MissingApiKey, "Zelmar Cloud")},
      {"missing WAV", request("missing.wav"),
       ZelmarError::of(ErrorKind::FileNotFound, "No such file or directory (os error 2)")},
  };
  for (const auto& c : cases) {
    auto result = run_transcription(app, c.request);
    if (c.error) {
      ASSERT_FALSE(result) << c.case_name;
      EXPECT_EQ(result.error(), *c.error) << c.case_name;
    } else {
      EXPECT_TRUE(result) << c.case_name;
    }
  }
  // A missing M4A fails in the conversion, before any upload, so it reports ffmpeg's exit and not
  // FileNotFound as the missing WAV does.
  auto missing = run_transcription(app, request("missing.m4a"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::TranscriptionError);
  EXPECT_TRUE(missing.error().message.starts_with("ffmpeg exit Some(1): "))
      << missing.error().message;
  // Of all the calls above, just the one with the differently cased provider id reached the
  // service.
  EXPECT_EQ(uploaded().size(), 1u);
  EXPECT_EQ(files(), std::vector<std::string>{"voice.m4a"});
}

TEST_F(TranscribeTest, AnUnknownProviderForALargeFileComesAfterCuttingAndLeavesNoParts) {
  make_long_m4a("voice.m4a");
  TranscribeRequest r = request("voice.m4a", 0.1);
  r.provider = "other";
  auto result = run_transcription(app, r);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), ZelmarError::of(ErrorKind::UnknownProvider, "other"));
  // The total of 4 is known only once the file is cut, so this event shows that the provider was
  // looked up after cutting.
  EXPECT_EQ(progress(), std::vector<std::string>{R"({"done":0,"total":4})"});
  EXPECT_TRUE(uploaded().empty());
  EXPECT_EQ(files(), std::vector<std::string>{"voice.m4a"});
}

TEST(MergeChunkResults, ShiftsEachPartToWhereItWasCut) {
  using R = TranscriptionResult;
  // Parts of 600 s: the first falls silent after 9.5 s, the second holds no speech at all,
  // so neither may pull the later parts' times forward.
  const R merged = merge_chunk_results(
      {
          R{"a", {Segment{0, 9.5, "A", "x"}, Segment{1, 4.2, std::nullopt, "y"}}},
          R{"", {}},
          R{"b", {Segment{-2, -1, std::nullopt, "neg"}}},
          R{"c", {Segment{0.5, 1, "B", "z"}}},
      },
      600);
  EXPECT_EQ(merged.text, "a\n\n\n\nb\n\nc");
  // Part i is shifted by i × 600: the third part's -2 becomes 1198, without being clamped, and the
  // fourth's 0.5 becomes 1800.5. Overlapping segments stay as they are, in their given order.
  EXPECT_EQ(merged.segments,
            (std::vector<Segment>{Segment{0, 9.5, "A", "x"}, Segment{1, 4.2, std::nullopt, "y"},
                                  Segment{1198, 1199, std::nullopt, "neg"},
                                  Segment{1800.5, 1801, "B", "z"}}));
  EXPECT_EQ(merge_chunk_results({}, 600), R{});
}

TEST(TranscribeAudioCommand, ReadsItsArgumentsAndRepliesWithTheResultJson) {
  testing::CommandHarness h;
  testing::CloudStandin standin;
  ASSERT_TRUE(standin.start());
  const fs::path file = h.tmp() / "zelmar_zevuruvov_x.mp3";
  ASSERT_TRUE(testing::make_tone(file, 1));
  const std::string args = R"({"provider":"zelmar-cloud","model":"transcribing","apiKey":"k",)"
                           R"("filePath":")" +
                           file.string() +
                           R"(","maxFileSizeMb":24,)"
                           R"("endpoint":")" +
                           standin.base_url() + R"(/v1","language":null})";
  Reply ok = h.call("transcribe_audio", args);
  EXPECT_TRUE(ok.ok);
  // The reply is compared as text, so key order matters, as does writing whole seconds with a
  // decimal: 0.0 and 2.0.
  EXPECT_EQ(ok.json, R"({"text":"Stand-in transcript.","segments":[{"start":0.0,"end":2.0,)"
                     R"("speaker":"A","text":"Stand-in transcript."}]})");

  // A number in quotes is not converted. The refusal is a bare JSON string and comes before the
  // file "f", which does not exist, is looked for.
  Reply refused =
      h.call("transcribe_audio", R"({"provider":"zelmar-cloud","model":"m",)"
                                 R"("apiKey":"k","filePath":"f","maxFileSizeMb":"24"})");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json,
            R"("invalid args `maxFileSizeMb` for command `transcribe_audio`: invalid type: )"
            R"(string \"24\", expected f64")");

  // Endpoint and language may be left out, and the limit may be a fraction. Errors from the
  // transcription itself arrive as an object with message and type.
  Reply failed = h.call("transcribe_audio", R"({"provider":"x","model":"m","apiKey":"k",)"
                                            R"("filePath":")" +
                                                file.string() + R"(","maxFileSizeMb":24.5})");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.json, R"({"message":"x","type":"UnknownProvider"})");
}

}  // namespace
}  // namespace zelmar::commands

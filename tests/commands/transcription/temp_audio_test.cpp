/*
 * Tests the commands that save, record, append to, copy and delete temporary audio, together with
 * the path check they rely on. Each test builds its own CommandHarness, whose tmp() is the folder
 * under test and whose root() stands for the world outside it. Most calls go in as JSON and are
 * judged by the exact JSON reply and then by what is on disk, because a refusal must also leave
 * files untouched. Tests that need a fake clock or a file-size limit call the C++ functions
 * directly, passing the recordings state that create_temp_recording fills and append_temp_audio
 * looks up. Appending therefore needs a path from create_temp_recording on that same state, while
 * the other commands go by name and location.
 */
#include "commands/transcription/temp_audio.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <set>
#include <thread>

#include "json/writer.hpp"
#include "support/child_process.hpp"
#include "support/command_harness.hpp"
#include "support/scripted_loopback.hpp"
#include "util/base64.hpp"
#include "util/temp_files.hpp"

namespace zelmar::commands {
namespace {

namespace fs = std::filesystem;
using testing::base64;
using testing::CommandHarness;
using testing::read_file;
using testing::write_file;
using namespace std::chrono_literals;

// Replies are compared as whole strings, so the key order matters: message first, then type.
// json::quote supplies the quotes around the message.
std::string validation(std::string_view message) {
  return "{\"message\":" + json::quote(message) + ",\"type\":\"ValidationError\"}";
}

// A successful path reply is a bare JSON string. The text is copied into a std::string because the
// parsed view points into the parser, which dies on return.
std::string unquote(const std::string& json_text) {
  simdjson::dom::parser p;
  return std::string(p.parse(json_text).get_string().value());
}

// The path goes through json::quote since it may hold characters that need escaping. Base64 output
// uses none of those, so plain quotes are enough for it.
std::string append_args(const std::string& path, std::string_view bytes) {
  return "{\"path\":" + json::quote(path) + ",\"audioBase64\":\"" + base64(bytes) + "\"}";
}

TEST(SaveTempAudio, WritesDecodedBytesUnderANewName) {
  CommandHarness h;
  Reply a = h.call("save_temp_audio", R"({"audioBase64":"QUJD","extension":"webm"})");
  // The same request again: the name must not depend on the content or the extension, or the
  // second save would land on the first.
  Reply b = h.call("save_temp_audio", R"({"audioBase64":"QUJD","extension":"webm"})");
  ASSERT_TRUE(a.ok) << a.json;
  const fs::path pa = unquote(a.json), pb = unquote(b.json);
  EXPECT_NE(pa, pb);
  // Both sides are made canonical so that a temp folder reached through a link still compares
  // equal.
  EXPECT_EQ(fs::canonical(pa.parent_path()), fs::canonical(h.tmp()));
  // The pattern is a version 4 UUID: the third group starts with 4 and the fourth with 8, 9, a or
  // b. The dot before the extension is escaped, so it matches only a dot.
  EXPECT_TRUE(std::regex_match(
      pa.filename().string(),
      std::regex("zelmar_zevuruvov_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                 "[0-9a-f]{12}\\.webm")));
  // The four characters QUJD decode to the three bytes ABC.
  EXPECT_EQ(read_file(pa), "ABC");
  // Consultation audio in a directory every local user can list.
  EXPECT_EQ(fs::status(pa).permissions(), fs::perms::owner_read | fs::perms::owner_write);

  // Empty audio is valid input and gives a file of zero bytes, not an error.
  Reply empty = h.call("save_temp_audio", R"({"audioBase64":"","extension":"ogg"})");
  ASSERT_TRUE(empty.ok);
  EXPECT_EQ(fs::file_size(unquote(empty.json)), 0u);
}

TEST(SaveTempAudio, RefusesBadInputBeforeWritingAnything) {
  CommandHarness h;
  // In turn: empty, eleven characters long, a dot, a path separator, a space, and a letter outside
  // ASCII. The separator matters most, since the extension becomes part of the file name and could
  // otherwise lead into another folder.
  for (const char* ext : {"", "abcdefghijk", "we.bm", "a/b", "web m", "\xC3\xA9"}) {
    EXPECT_EQ(h.call("save_temp_audio",
                     std::string(R"({"audioBase64":"QUJD","extension":")") + ext + "\"}")
                  .json,
              validation("Invalid temp file path"))
        << ext;
  }
  // QUI holds three characters where base64 works in groups of four, so the closing equals sign is
  // missing.
  EXPECT_EQ(h.call("save_temp_audio", R"({"audioBase64":"QUI","extension":"webm"})").json,
            validation("Invalid base64 audio data: Invalid padding"));
  // In the raw string the backslash and n reach the JSON parser as an escape, which turns them
  // into a newline. That is byte value 10 standing after the four characters of QUJD, hence symbol
  // 10 at offset 4.
  EXPECT_EQ(h.call("save_temp_audio", R"({"audioBase64":"QUJD\nQUJD","extension":"webm"})").json,
            validation("Invalid base64 audio data: Invalid symbol 10, offset 4."));
  // Extension and base64 must both be checked before a file is opened; a check made afterwards
  // would leave an empty file here.
  EXPECT_TRUE(fs::is_empty(h.tmp()));
  // The counterpart of the refused QUI: with its padding the same data is accepted, so it was the
  // padding alone that failed. It comes after the emptiness check because it does create a file.
  EXPECT_TRUE(h.call("save_temp_audio", R"({"audioBase64":"QUI=","extension":"m4a"})").ok);
}

TEST(SaveTempAudio, AFailedWriteLeavesNoPartialRecording) {
  CommandHarness h;
  // 12 KiB of audio ("AAAA" decodes to three zero bytes) against a 4 KiB file-size limit.
  const std::string audio(16384, 'A');
  const int status = testing::run_with_file_size_limit(4096, [&] {
    // Called directly, not through the harness, so the error message can be read without parsing
    // JSON. The lambda returns true only for the one expected failure, which the test sees as
    // status 0.
    auto saved = save_temp_audio(audio, "webm");
    return !saved &&
           saved.error().message == "Failed to write temp audio file: File too large (os error 27)";
  });
  EXPECT_EQ(status, 0) << "the save should have failed with File too large";
  // The first 4096 bytes could be written before the limit was hit, so an empty folder means the
  // failed save removed its own file.
  EXPECT_TRUE(fs::is_empty(h.tmp()));
}

const fs::perms kOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;

TEST(CreateTempRecording, MakesANewPrivateEmptyFileEachTime) {
  CommandHarness h;
  // A null systemPath here and a missing one in the next call mean the same: a recording with no
  // system track, which gets a fresh name.
  Reply a = h.call("create_temp_recording", R"({"extension":"webm","systemPath":null})");
  Reply b = h.call("create_temp_recording", R"({"extension":"ogg"})");
  ASSERT_TRUE(a.ok) << a.json;
  ASSERT_TRUE(b.ok) << b.json;
  const fs::path pa = unquote(a.json), pb = unquote(b.json);
  EXPECT_EQ(fs::canonical(pa.parent_path()), fs::canonical(h.tmp()));
  EXPECT_TRUE(std::regex_match(
      pa.filename().string(),
      std::regex("zelmar_zevuruvov_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                 "[0-9a-f]{12}\\.webm")));
  EXPECT_EQ(pb.extension(), ".ogg");
  // The stems are compared because the extensions differ anyway; full names would be unequal even
  // if both recordings shared one UUID.
  EXPECT_NE(pa.stem(), pb.stem());
  EXPECT_EQ(fs::file_size(pa), 0u);
  // The mode must be right at creation, since audio is appended to this file later while it
  // already stands in the folder.
  EXPECT_EQ(fs::status(pa).permissions(), kOwnerOnly);

  for (const char* ext : {"", "abcdefghijk", "we.bm", "a/b", "\xC3\xA9"})
    EXPECT_EQ(h.call("create_temp_recording", std::string(R"({"extension":")") + ext + "\"}").json,
              validation("Invalid temp file path"))
        << ext;
  // Just the two recordings made above: none of the refused extensions left a file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(h.tmp()), fs::directory_iterator()), 2);
}

TEST(CreateTempRecording, NamesAMeetingsMicrophoneTrackAfterItsSystemTrack) {
  CommandHarness h;
  auto system = util::create_derived_file("_system.wav");
  ASSERT_TRUE(system) << system.error();
  // A derived file is named prefix, UUID, suffix. A UUID in text form is 32 hex digits and 4
  // hyphens, so the 36 characters after the prefix are exactly the part both tracks of a meeting
  // share.
  const std::string uuid = system->filename().string().substr(util::kRecordingPrefix.size(), 36);
  const std::string args =
      R"({"extension":"webm","systemPath":)" + json::quote(system->string()) + "}";
  Reply mic = h.call("create_temp_recording", args);
  ASSERT_TRUE(mic.ok) << mic.json;
  // The microphone track takes over the UUID and replaces the suffix _system.wav with its own
  // extension, so the two files can be paired by name.
  EXPECT_EQ(fs::path(unquote(mic.json)).filename(), "zelmar_zevuruvov_" + uuid + ".webm");
  // A track named after another is still registered as a recording in progress, or this append
  // would be refused. The bytes written also let the next step show that a second create does not
  // empty the file.
  EXPECT_TRUE(h.call("append_temp_audio", append_args(unquote(mic.json), "mic")).ok);

  // The track is there already: it is never opened again, let alone emptied.
  EXPECT_EQ(
      h.call("create_temp_recording", args).json,
      R"j({"message":"Failed to create temp audio file: File exists (os error 17)","type":"FileWriteError"})j");
  EXPECT_EQ(read_file(unquote(mic.json)), "mic");

  struct Refusal {
    std::string system_path;
    std::string error;
  };
  // Has a proper UUID and the right suffix, so its location is the only thing left to refuse.
  const fs::path outside = h.root() / ("zelmar_zevuruvov_" + uuid + "_system.wav");
  write_file(outside, "");
  // This file and the next must exist, or the refusal would be about resolving the path. The first
  // has the suffix but the word take where a UUID belongs; the second lacks the suffix as well.
  write_file(h.tmp() / "zelmar_zevuruvov_take_system.wav", "");
  write_file(h.tmp() / "zelmar_zevuruvov_other.webm", "");
  for (const Refusal& r : {
           Refusal{outside.string(), "Refused: path is not inside the temp directory"},
           Refusal{(h.tmp() / "zelmar_zevuruvov_gone_system.wav").string(),
                   "Cannot resolve path: No such file or directory (os error 2)"},
           Refusal{(h.tmp() / "zelmar_zevuruvov_take_system.wav").string(),
                   "Refused: not a system audio track"},
           Refusal{(h.tmp() / "zelmar_zevuruvov_other.webm").string(),
                   "Refused: not a system audio track"},
       })
    EXPECT_EQ(h.call("create_temp_recording",
                     R"({"extension":"webm","systemPath":)" + json::quote(r.system_path) + "}")
                  .json,
              validation(r.error))
        << r.system_path;
}

TEST(AppendTempAudio, AddsEachPieceToTheEndOfTheRecording) {
  CommandHarness h;
  const std::string path = unquote(h.call("create_temp_recording", R"({"extension":"webm"})").json);
  EXPECT_EQ(h.call("append_temp_audio", append_args(path, "first ")).json, "null");
  // An empty piece succeeds and adds nothing, so the result below is simply the first and the
  // third piece joined.
  EXPECT_EQ(h.call("append_temp_audio", append_args(path, "")).json, "null");
  EXPECT_EQ(h.call("append_temp_audio", append_args(path, "second")).json, "null");
  EXPECT_EQ(read_file(path), "first second");
  // Appending must not loosen the permissions the file was created with.
  EXPECT_EQ(fs::status(path).permissions(), kOwnerOnly);

  // Bad base64 changes nothing.
  EXPECT_EQ(
      h.call("append_temp_audio", "{\"path\":" + json::quote(path) + R"(,"audioBase64":"QUI"})")
          .json,
      validation("Invalid base64 audio data: Invalid padding"));
  EXPECT_EQ(read_file(path), "first second");

  // A recording discarded meanwhile is not made anew by a late piece.
  EXPECT_EQ(h.call("delete_temp_audio", "{\"path\":" + json::quote(path) + "}").json, "null");
  // The path no longer resolves, so the append stops there. Opening the file in a mode that
  // creates it would bring a deleted recording back with only its last piece.
  EXPECT_EQ(h.call("append_temp_audio", append_args(path, "late")).json,
            validation("Cannot resolve path: No such file or directory (os error 2)"));
  EXPECT_FALSE(fs::exists(path));
}

TEST(AppendTempAudio, RefusesEveryFileThisRunDidNotCreateForRecording) {
  CommandHarness h;
  // The name passes the prefix check and the file lies in the right folder, so only the record of
  // files created by this state can tell it apart.
  const fs::path by_hand = h.tmp() / "zelmar_zevuruvov_planted.webm";
  write_file(by_hand, "theirs");
  // A finished save is never open for appending, even though the same program wrote it.
  const std::string saved =
      unquote(h.call("save_temp_audio", R"({"audioBase64":"QUJD","extension":"webm"})").json);
  const std::string replaced =
      unquote(h.call("create_temp_recording", R"({"extension":"webm"})").json);
  // Same name, another file: what stands there now was not made for this recording, whether
  // it took the place of ours or came after ours was discarded.
  write_file(h.tmp() / "swap", "swapped");
  // The rename puts a different file under a path that is still registered, so comparing paths
  // alone would accept it.
  fs::rename(h.tmp() / "swap", replaced);
  const std::string discarded =
      unquote(h.call("create_temp_recording", R"({"extension":"webm"})").json);
  // Deletion must succeed first; the file written next then reuses the discarded name.
  ASSERT_EQ(h.call("delete_temp_audio", "{\"path\":" + json::quote(discarded) + "}").json, "null");
  write_file(discarded, "later");
  const fs::path outside = h.root() / "zelmar_zevuruvov_out.webm";
  write_file(outside, "");
  // A recording another run created (its own state) is no recording in progress of this one.
  AppState earlier_run;
  testing::FakeClock clock;
  // The file lands in the same temp folder but is registered only in earlier_run, so the harness
  // state knows nothing of it.
  const auto earlier = create_temp_recording(earlier_run.recordings, "webm", std::nullopt, clock);
  ASSERT_TRUE(earlier);

  // The last case, notes.txt, is never created, yet its error is about the name and not about a
  // missing file: the name as passed is judged before the path is resolved.
  struct Case {
    std::string path;
    std::string error;
  };
  for (const Case& c : {
           Case{by_hand.string(), "Refused: not a recording in progress"},
           Case{saved, "Refused: not a recording in progress"},
           Case{replaced, "Refused: not a recording in progress"},
           Case{discarded, "Refused: not a recording in progress"},
           Case{*earlier, "Refused: not a recording in progress"},
           Case{outside.string(), "Refused: path is not inside the temp directory"},
           Case{(h.tmp() / "notes.txt").string(), "Refused: not a Zelmar recording filename"},
       })
    EXPECT_EQ(h.call("append_temp_audio", append_args(c.path, "ours")).json, validation(c.error))
        << c.path;
  // The four files keep their content, so each refusal came before any write. Checking the reply
  // alone would miss a write followed by an error.
  EXPECT_EQ(read_file(by_hand), "theirs");
  EXPECT_EQ(read_file(saved), "ABC");
  EXPECT_EQ(read_file(replaced), "swapped");
  EXPECT_EQ(read_file(discarded), "later");

  // The guard resolves the path, so another spelling of one of ours is still ours.
  const std::string ours = unquote(h.call("create_temp_recording", R"({"extension":"ogg"})").json);
  // The folder has to exist, because the file system steps through sub before it follows the two
  // dots back up.
  fs::create_directories(h.tmp() / "sub");
  const std::string spelled = (h.tmp() / "sub" / ".." / fs::path(ours).filename()).string();
  EXPECT_EQ(h.call("append_temp_audio", append_args(spelled, "ok")).json, "null");
  EXPECT_EQ(read_file(ours), "ok");
}

TEST(AppendTempAudio, ConcurrentPiecesLandWholeAndInEachSendersOrder) {
  CommandHarness h;
  const std::string path = unquote(h.call("create_temp_recording", R"({"extension":"webm"})").json);
  constexpr int kSenders = 6;
  constexpr int kPieces = 40;
  // Pieces of different lengths, some beyond one pipe or page of 4 KiB, so a torn or
  // interleaved write shows up as a broken frame.
  auto piece = [](int sender, int index) {
    // Lengths run from 100 to 9099. Sender 0 gives 100 for piece 0 and 5829 for piece 1, as 104729
    // modulo 9000 is 5729. The largest product sum is about 4.1 million, well within int.
    const std::size_t length =
        100 + static_cast<std::size_t>((sender * 7919 + index * 104729) % 9000);
    // The header carries the sender, index and length, so a reader can find the end of a frame
    // without searching. Each sender fills its frames with its own letter, which makes foreign
    // bytes visible.
    return fmt::format("<{}:{}:{}|", sender, index, length) +
           std::string(length, static_cast<char>('a' + sender)) + ">";
  };
  // The threads share the harness and the path by reference, so they must all be joined before
  // either is used again or goes away. Failures are counted in an atomic and asserted on the main
  // thread.
  std::vector<std::thread> senders;
  std::atomic<int> failures{0};
  for (int s = 0; s < kSenders; ++s)
    senders.emplace_back([&, s] {
      // Each sender waits for a reply before it sends the next piece, which is what makes its own
      // order well defined. No order is promised between senders.
      for (int i = 0; i < kPieces; ++i)
        if (!h.call("append_temp_audio", append_args(path, piece(s, i))).ok) ++failures;
    });
  for (auto& t : senders) t.join();
  EXPECT_EQ(failures.load(), 0);

  const std::string file = read_file(path);
  // Holds, for each sender, the index its next frame must carry.
  std::vector<int> next(kSenders, 0);
  std::size_t at = 0;
  while (at < file.size()) {
    int sender = -1, index = -1;
    std::size_t length = 0;
    int used = 0;
    // The conversion %n stores how many characters the header took and is not counted in the
    // result, so a full match returns 3. For sender 0, piece 0, the header is 9 characters long.
    ASSERT_EQ(std::sscanf(file.c_str() + at, "<%d:%d:%zu|%n", &sender, &index, &length, &used), 3)
        << "broken frame at byte " << at;
    // Must stop the test on failure, since sender is used as an index into next straight after.
    ASSERT_TRUE(sender >= 0 && sender < kSenders) << at;
    EXPECT_EQ(index, next[sender]++) << "sender " << sender << " out of order";
    // The frame is rebuilt from its header and compared whole. A file cut short is caught too,
    // because substr returns fewer bytes than the rebuilt piece.
    ASSERT_EQ(file.substr(at, static_cast<std::size_t>(used) + length + 1), piece(sender, index))
        << "torn piece at byte " << at;
    // Header, content and the closing bracket: 9 + 100 + 1 = 110 bytes for the first frame of
    // sender 0.
    at += static_cast<std::size_t>(used) + length + 1;
  }
  // The loop above sees only what is in the file, so pieces lost at the end of a sender's series
  // show up here alone.
  for (int s = 0; s < kSenders; ++s) EXPECT_EQ(next[s], kPieces) << "sender " << s;
}

TEST(AppendTempAudio, ADiskFullAppendLeavesTheRecordingAsItWas) {
  CommandHarness h;
  testing::FakeClock clock;
  // Recording and appends use h.state.recordings directly, so the piece sent after the failure
  // meets the same registered recording.
  auto path = create_temp_recording(h.state.recordings, "webm", std::nullopt, clock);
  ASSERT_TRUE(path) << path.error().message;
  const std::string before(3000, 'r');
  ASSERT_TRUE(append_temp_audio(h.state.recordings, *path, base64(before), clock));
  // Room for 1096 more bytes: the 2000-byte piece fails part-way, a 500-byte piece still fits
  // right behind the earlier ones.
  const int status = testing::run_with_file_size_limit(4096, [&] {
    // 3000 + 2000 bytes would pass the limit of 4096. Kind and message are both checked, so a
    // refusal for another reason does not count as success.
    auto full = append_temp_audio(h.state.recordings, *path, base64(std::string(2000, 'x')), clock);
    if (full || full.error().kind != ErrorKind::FileWriteError ||
        full.error().message != "Failed to append to temp audio file: File too large (os error 27)")
      return false;
    // The recording has to stay in progress after a failed append: 3000 + 500 = 3500 bytes fit, so
    // this piece must go through.
    return append_temp_audio(h.state.recordings, *path, base64(std::string(500, 'y')), clock)
        .has_value();
  });
  EXPECT_EQ(status, 0) << "the large piece should fail with File too large, the small one fit";
  // Bytes left over from the failed piece would stand between the two runs of letters, so equality
  // shows the file was cut back to 3000 bytes before the small piece was added.
  EXPECT_EQ(read_file(*path), before + std::string(500, 'y'));
}

TEST(AppendTempAudio, FlushesToDiskOnceTenSecondsHavePassed) {
  CommandHarness h;
  testing::FakeClock clock;
  // Set before the recording is created, because creation counts as the first flush. Starting at 1
  // s also tells that apart from counting from zero, which would flush at 10 s.
  clock.set_elapsed(1s);
  auto path = create_temp_recording(h.state.recordings, "webm", std::nullopt, clock);
  ASSERT_TRUE(path);
  // Recordings are keyed by canonical path, so the path is resolved before the lookup; at throws
  // if the entry is missing. The lock is held until the value has been copied out.
  auto last_flush = [&] {
    auto locked = h.state.recordings.lock();
    return (*locked)->at(fs::canonical(*path))->last_flush.time_since_epoch();
  };
  // (time of the append, time of the last flush after it)
  const std::pair<std::chrono::seconds, std::chrono::seconds> steps[] = {
      {2s, 1s}, {10s, 1s}, {11s, 11s}, {12s, 11s}, {20s, 11s}, {40s, 40s}, {49s, 40s}};
  // A flush is due once the gap reaches ten seconds, the limit included: 10 s is 9 after the start
  // and does nothing, 11 s is 10 after it and flushes. From then on the gap counts from that
  // flush, so 20 s does nothing and 40 s flushes again.
  for (const auto& [at, flushed] : steps) {
    clock.set_elapsed(at);
    ASSERT_TRUE(append_temp_audio(h.state.recordings, *path, base64("piece"), clock));
    EXPECT_EQ(last_flush(), std::chrono::nanoseconds(flushed))
        << "append at " << at.count() << " s";
  }
}

// The guard's table: each case builds its file layout inside the harness' world.
struct GuardCase {
  // Becomes part of the test's name, so it must be unique in the table and made of letters and
  // digits.
  const char* name;
  std::function<std::string(const CommandHarness&)> setup;  // returns the path to test
  std::string error;                                        // empty: passes
};

class PathGuard : public ::testing::TestWithParam<GuardCase> {};

TEST_P(PathGuard, DecidesByNameAsPassedAndCanonicalLocation) {
  CommandHarness h;
  // The setup runs here and not when the table is built, because the folders it writes to exist
  // only once the harness does.
  const std::string path = GetParam().setup(h);
  auto r = util::validate_temp_recording_path(path);
  if (GetParam().error.empty()) {
    ASSERT_TRUE(r) << r.error().message;
    // The result is the resolved path, and its parent must be the temp folder itself, not merely
    // some folder further up.
    EXPECT_EQ(r->parent_path(), fs::canonical(h.tmp()));
  } else {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::ValidationError);
    EXPECT_EQ(r.error().message, GetParam().error);
  }
}

// Creates missing parent folders too, so a case can place a file at any depth. The path comes back
// as given, not resolved, since the guard has to see the spelling under test.
std::string make(const fs::path& p) {
  fs::create_directories(p.parent_path());
  write_file(p, "x");
  return p.string();
}

INSTANTIATE_TEST_SUITE_P(
    Table, PathGuard,
    ::testing::Values(
        GuardCase{"OwnFile", [](auto& h) { return make(h.tmp() / "zelmar_zevuruvov_a.webm"); }, ""},
        GuardCase{"PrefixAlone", [](auto& h) { return make(h.tmp() / "zelmar_zevuruvov_"); }, ""},
        GuardCase{"ThroughSubdirAndDotDot",
                  [](auto& h) {
                    // Needed for the path to resolve at all, as the two dots are followed through
                    // a real folder.
                    fs::create_directories(h.tmp() / "sub");
                    make(h.tmp() / "zelmar_zevuruvov_a.webm");
                    return (h.tmp() / "sub" / ".." / "zelmar_zevuruvov_a.webm").string();
                  },
                  ""},
        GuardCase{"TrailingDotComponent",
                  [](auto& h) { return make(h.tmp() / "zelmar_zevuruvov_a.webm") + "/."; },
                  "Cannot resolve path: Not a directory (os error 20)"},
        GuardCase{"OutsideTemp", [](auto& h) { return make(h.root() / "zelmar_zevuruvov_a.webm"); },
                  "Refused: path is not inside the temp directory"},
        GuardCase{"SiblingWithSamePrefix",
                  [](auto& h) {
                    // The folder's path is that of the temp folder with a 2 added, so a plain text
                    // comparison of the beginnings would take it for the inside.
                    return make(fs::path(h.tmp().string() + "2") / "zelmar_zevuruvov_a.webm");
                  },
                  "Refused: path is not inside the temp directory"},
        GuardCase{"LinkOutOfTemp",
                  [](auto& h) {
                    // The link has a valid name and lies in the temp folder; only following it
                    // shows that the file is elsewhere.
                    const auto target = make(h.root() / "secret.txt");
                    fs::create_symlink(target, h.tmp() / "zelmar_zevuruvov_link.webm");
                    return (h.tmp() / "zelmar_zevuruvov_link.webm").string();
                  },
                  "Refused: path is not inside the temp directory"},
        GuardCase{"LinkToAnotherFileInTemp",
                  [](auto& h) {
                    // Here the location is right after resolving, so the prefix must be tested a
                    // second time, on the name the link leads to.
                    fs::create_symlink(make(h.tmp() / "notes.txt"),
                                       h.tmp() / "zelmar_zevuruvov_link.webm");
                    return (h.tmp() / "zelmar_zevuruvov_link.webm").string();
                  },
                  "Refused: not a Zelmar recording filename"},
        GuardCase{"LinkToOursPassesAsTheFileItLeadsTo",
                  [](auto& h) {
                    // Both names carry the prefix and the target lies directly in the temp folder,
                    // so being a link is no reason for refusal.
                    fs::create_symlink(make(h.tmp() / "zelmar_zevuruvov_a.webm"),
                                       h.tmp() / "zelmar_zevuruvov_link.webm");
                    return (h.tmp() / "zelmar_zevuruvov_link.webm").string();
                  },
                  ""},
        GuardCase{"InAFolderBelowTemp",
                  [](auto& h) { return make(h.tmp() / "sub" / "zelmar_zevuruvov_a.webm"); },
                  "Refused: path is not inside the temp directory"},
        GuardCase{"LinkToTheTempDirItself",
                  [](auto& h) {
                    // Resolves to the temp folder itself, which does not lie inside itself.
                    fs::create_symlink(h.tmp(), h.tmp() / "zelmar_zevuruvov_dir");
                    return (h.tmp() / "zelmar_zevuruvov_dir").string();
                  },
                  "Refused: path is not inside the temp directory"},
        GuardCase{"NoPrefix", [](auto& h) { return make(h.tmp() / "recording.webm"); },
                  "Refused: not a Zelmar recording filename"},
        GuardCase{"PrefixInOtherCase",
                  [](auto& h) { return make(h.tmp() / "Zelmar_Zevuruvov_a.webm"); },
                  "Refused: not a Zelmar recording filename"},
        GuardCase{"Root", [](auto&) { return std::string("/"); }, "Invalid path: no filename"},
        GuardCase{"DotDotLast",
                  [](auto& h) { return (h.tmp() / "zelmar_zevuruvov_a" / "..").string(); },
                  "Invalid path: no filename"},
        GuardCase{"Missing",
                  [](auto& h) { return (h.tmp() / "zelmar_zevuruvov_gone.webm").string(); },
                  "Cannot resolve path: No such file or directory (os error 2)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each way a file of ours comes to be: the page's two commands, and the copies, parts and mixes
// made from a recording. The folder removed by hand while the app runs comes back at the next
// file; one that a link has replaced is refused, as at start, and nothing goes where it leads.
TEST(TempAudioCommands, EveryNewFileMakesTheFolderAgainAndRefusesALinkInItsPlace) {
  CommandHarness h;
  const fs::path elsewhere = h.root() / "elsewhere";
  fs::create_directory(elsewhere);
  struct Outcome {
    bool ok;
    std::string path_or_message;
  };
  // A success is a bare JSON string with the path, a failure an object with a message. Both are
  // copied out before the parser goes away.
  const auto reply = [](const Reply& r) {
    simdjson::dom::parser p;
    const auto value = p.parse(r.json);
    return Outcome{r.ok, std::string(r.ok ? value.get_string().value()
                                          : value["message"].get_string().value())};
  };
  struct Writer {
    const char* name;
    std::function<Outcome()> write;
    // The start of the message, which differs for each writer; the rest about the link is the same
    // for all.
    std::string failed;
  } writers[] = {
      {"save_temp_audio",
       [&] {
         return reply(h.call("save_temp_audio", R"({"audioBase64":"QUJD","extension":"webm"})"));
       },
       "Failed to write temp audio file: "},
      {"create_temp_recording",
       [&] { return reply(h.call("create_temp_recording", R"({"extension":"webm"})")); },
       "Failed to create temp audio file: "},
      {"a copy or a part",
       [] {
         // Called as a function, so its error is already plain text and needs no unpacking from
         // JSON.
         auto made = util::create_derived_file("_norm.wav");
         return made ? Outcome{true, made->string()} : Outcome{false, made.error()};
       },
       "Failed to create temporary audio file: "},
  };
  for (const Writer& w : writers) {
    fs::remove_all(h.tmp());
    const Outcome remade = w.write();
    ASSERT_TRUE(remade.ok) << w.name << ": " << remade.path_or_message;
    EXPECT_EQ(fs::path(remade.path_or_message).parent_path(), h.tmp()) << w.name;
    // The folder made again must be private to its owner, as a folder with default permissions
    // would let others list the recordings.
    EXPECT_EQ(fs::status(h.tmp()).permissions(), fs::perms::owner_all) << w.name;

    fs::remove_all(h.tmp());
    // The link leads to a real, writable folder, so a writer that merely followed it would succeed
    // and the audio would end up there.
    fs::create_directory_symlink(elsewhere, h.tmp());
    const Outcome refused = w.write();
    EXPECT_FALSE(refused.ok) << w.name;
    EXPECT_EQ(refused.path_or_message,
              w.failed + h.tmp().string() +
                  ": a link stands in place of the folder; the folder must be the user's own")
        << w.name;
    // The reply alone would not show a file that was created through the link before the refusal.
    EXPECT_TRUE(fs::is_empty(elsewhere)) << w.name;
    // Removes the link and not the folder behind it, which the next writer needs again.
    fs::remove(h.tmp());
  }
}

// A link named like a recording is judged by the file it leads to: no temporary-audio command
// deletes, copies, writes or reads through it a file that is not one of ours.
TEST(TempAudioCommands, RefuseALinkNamedLikeARecordingThatLeadsToAnotherFile) {
  struct Target {
    const char* where;
    fs::path (*file)(const CommandHarness&);
    std::string error;
  };
  const Target targets[] = {
      {"a file of another program in the temporary directory",
       [](const CommandHarness& h) { return h.tmp() / "notes.txt"; },
       "Refused: not a Zelmar recording filename"},
      {"a file named like ours in a folder below it",
       [](const CommandHarness& h) { return h.tmp() / "cache" / "zelmar_zevuruvov_x.wav"; },
       "Refused: path is not inside the temp directory"},
      {"a file of the user's elsewhere",
       [](const CommandHarness& h) { return h.root() / "letter.txt"; },
       "Refused: path is not inside the temp directory"},
  };
  // Each builder receives both paths so that one signature serves them all; only copy_audio_to
  // uses the destination.
  struct Command {
    const char* name;
    std::string (*args)(const std::string& link, const std::string& dest);
  };
  const Command commands[] = {
      {"delete_temp_audio",
       [](auto& link, auto&) { return "{\"path\":" + json::quote(link) + "}"; }},
      {"copy_audio_to",
       [](auto& link, auto& dest) {
         return "{\"sourcePath\":" + json::quote(link) + ",\"destPath\":" + json::quote(dest) + "}";
       }},
      {"append_temp_audio", [](auto& link, auto&) { return append_args(link, "ours"); }},
      {"create_temp_recording",
       [](auto& link, auto&) {
         return R"({"extension":"webm","systemPath":)" + json::quote(link) + "}";
       }},
      {"mix_meeting_audio",
       [](auto& link, auto&) {
         // The same link is given for both tracks, so the refusal does not depend on which one is
         // checked first.
         return "{\"micPath\":" + json::quote(link) + ",\"systemPath\":" + json::quote(link) +
                ",\"sysLeadMs\":0}";
       }},
      {"split_meeting_audio",
       [](auto& link, auto&) { return "{\"mixedPath\":" + json::quote(link) + "}"; }},
  };
  for (const Target& target : targets) {
    for (const Command& command : commands) {
      // A fresh world for each of the 18 pairs, so a file changed or made by one command cannot
      // hide or cause a failure in the next.
      CommandHarness h;
      const fs::path file = target.file(h);
      fs::create_directories(file.parent_path());
      write_file(file, "not ours");
      // The name has the prefix and ends in _system.wav, so it looks like a system track too and
      // the refusal has to come from the target.
      const fs::path link = h.tmp() / "zelmar_zevuruvov_2f1c_system.wav";
      fs::create_symlink(file, link);
      const fs::path dest = h.root() / "copy.wav";
      const auto entries = [&] {
        return std::distance(fs::directory_iterator(h.tmp()), fs::directory_iterator());
      };
      // Counted after the link and its target are in place, so any difference later is something
      // the command made or removed.
      const auto before = entries();

      EXPECT_EQ(h.call(command.name, command.args(link.string(), dest.string())).json,
                validation(target.error))
          << command.name << " on a link to " << target.where;
      EXPECT_EQ(read_file(file), "not ours") << command.name << " on a link to " << target.where;
      // The link must survive as well: even delete_temp_audio may not remove it when it leads to a
      // file that is not ours.
      EXPECT_TRUE(fs::is_symlink(link));
      EXPECT_FALSE(fs::exists(dest));
      EXPECT_EQ(entries(), before) << command.name << " made a file";
    }
  }
}

TEST(DeleteTempAudio, RemovesOwnFilesAndTreatsAbsentAsDone) {
  CommandHarness h;
  const auto own = make(h.tmp() / "zelmar_zevuruvov_a.webm");
  EXPECT_EQ(h.call("delete_temp_audio", "{\"path\":" + json::quote(own) + "}").json, "null");
  EXPECT_FALSE(fs::exists(own));
  // Deleting twice gives the same answer, so a caller may repeat the request without treating it
  // as an error.
  EXPECT_EQ(h.call("delete_temp_audio", "{\"path\":" + json::quote(own) + "}").json, "null");
  // This path has neither the prefix nor the right location, so absence is settled before the
  // guard is asked.
  EXPECT_EQ(h.call("delete_temp_audio", R"({"path":"/nowhere/at/all"})").json, "null");

  // The prefix is right and the file exists, which leaves the location as the reason to refuse.
  const auto outside = make(h.root() / "zelmar_zevuruvov_b.webm");
  EXPECT_EQ(h.call("delete_temp_audio", "{\"path\":" + json::quote(outside) + "}").json,
            validation("Refused: path is not inside the temp directory"));
  EXPECT_TRUE(fs::exists(outside));
}

// A link that leads nowhere (its recording deleted by its own name) is removed like any name of
// ours; one elsewhere, or not named like ours, is refused and stays.
TEST(DeleteTempAudio, RemovesADanglingLinkInTheFolderOnly) {
  CommandHarness h;
  const struct {
    const char* name;
    fs::path (*link)(const CommandHarness&);
    std::string answer;
  } cases[] = {
      {"in the folder", [](const CommandHarness& h) { return h.tmp() / "zelmar_zevuruvov_l.webm"; },
       "null"},
      {"elsewhere", [](const CommandHarness& h) { return h.root() / "zelmar_zevuruvov_l.webm"; },
       validation("Refused: path is not inside the temp directory")},
      {"named otherwise", [](const CommandHarness& h) { return h.tmp() / "take.webm"; },
       validation("Refused: not a Zelmar recording filename")},
  };
  for (const auto& c : cases) {
    const fs::path link = c.link(h);
    // The target is never created. A link leading nowhere still counts as present, otherwise the
    // two refused cases would answer null like an absent file.
    fs::create_symlink(h.tmp() / "zelmar_zevuruvov_gone.webm", link);
    EXPECT_EQ(h.call("delete_temp_audio", "{\"path\":" + json::quote(link.string()) + "}").json,
              c.answer)
        << c.name;
    // is_symlink looks at the link itself. fs::exists would follow it and report false whether or
    // not the link had been removed.
    EXPECT_EQ(fs::is_symlink(link), c.answer != "null") << c.name;
    fs::remove(link);
  }
}

// A link to a recording queued for recovery: deleting the link leaves the recording, which the
// page is still to be offered, whole and queued. A link kept elsewhere is not removed.
TEST(DeleteTempAudio, RemovesALinkItselfAndNeverTheRecordingItLeadsTo) {
  CommandHarness h;
  const auto queued = h.tmp() / "zelmar_zevuruvov_9b2e6a4c-52b1-4c7e-a0f3-1d2c3b4a5e6f.webm";
  write_file(queued, "consultation");
  (*h.state.recovered.lock())->push_back({queued});
  // Kept as the answer to compare with later; asking does not take the recording out of the queue.
  const std::string offered = h.call("find_recoverable_recording").json;

  const auto link = h.tmp() / "zelmar_zevuruvov_link.webm";
  fs::create_symlink(queued, link);
  EXPECT_EQ(h.call("delete_temp_audio", "{\"path\":" + json::quote(link.string()) + "}").json,
            "null");
  EXPECT_FALSE(fs::is_symlink(link));
  // Deleting by the resolved path would have removed the consultation and left the link dangling.
  EXPECT_EQ(read_file(queued), "consultation");
  // An identical answer shows that the queue entry was not dropped along with the link.
  EXPECT_EQ(h.call("find_recoverable_recording").json, offered);

  const auto elsewhere = h.root() / "zelmar_zevuruvov_link.webm";
  fs::create_symlink(queued, elsewhere);
  // The target alone would pass the guard, so for a link the place where the link itself stands
  // has to be judged as well.
  EXPECT_EQ(h.call("delete_temp_audio", "{\"path\":" + json::quote(elsewhere.string()) + "}").json,
            validation("Refused: path is not inside the temp directory"));
  EXPECT_TRUE(fs::is_symlink(elsewhere));
  EXPECT_EQ(read_file(queued), "consultation");
}

TEST(CopyAudioTo, CopiesOwnRecordingsOnly) {
  CommandHarness h;
  const auto own = h.tmp() / "zelmar_zevuruvov_a.webm";
  write_file(own, "audio");
  const auto dest = (h.root() / "saved.webm").string();
  // Longer than the five bytes copied over it, so a copy that did not truncate would leave the
  // tail of the old text.
  write_file(dest, "old content that is longer");
  Reply r = h.call("copy_audio_to", "{\"sourcePath\":" + json::quote(own.string()) +
                                        ",\"destPath\":" + json::quote(dest) + "}");
  EXPECT_EQ(r.json, json::quote(dest));
  EXPECT_EQ(read_file(dest), "audio");

  // The name is valid but the file is absent. This command reports that as a FileReadError naming
  // the path, unlike append_temp_audio, which answers with a ValidationError about resolving.
  const auto missing = (h.tmp() / "zelmar_zevuruvov_x.webm").string();
  EXPECT_EQ(h.call("copy_audio_to", "{\"sourcePath\":" + json::quote(missing) +
                                        ",\"destPath\":" + json::quote(dest) + "}")
                .json,
            "{\"message\":" + json::quote("Recording not found at " + missing) +
                ",\"type\":\"FileReadError\"}");

  // Wrong in both name and location; the reply names the first, since the name is checked before
  // the path is resolved.
  const auto foreign = make(h.root() / "notes.txt");
  const auto dest2 = (h.root() / "copy.txt").string();
  EXPECT_EQ(h.call("copy_audio_to", "{\"sourcePath\":" + json::quote(foreign) +
                                        ",\"destPath\":" + json::quote(dest2) + "}")
                .json,
            validation("Refused: not a Zelmar recording filename"));
  EXPECT_FALSE(fs::exists(dest2));

  // The source is fine here, so the failure is on the writing side and is reported as a
  // FileWriteError. Missing destination folders are not created.
  const auto into_missing_dir = (h.root() / "nope" / "a.webm").string();
  EXPECT_EQ(
      h.call("copy_audio_to", "{\"sourcePath\":" + json::quote(own.string()) +
                                  ",\"destPath\":" + json::quote(into_missing_dir) + "}")
          .json,
      R"j({"message":"Failed to copy recording: No such file or directory (os error 2)","type":"FileWriteError"})j");
}

}  // namespace
}  // namespace zelmar::commands

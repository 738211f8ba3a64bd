#include "commands/transcription/temp_audio.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "json/writer.hpp"
#include "support/child_process.hpp"
#include "support/command_harness.hpp"
#include "util/temp_files.hpp"

namespace zelmar::commands {
namespace {

namespace fs = std::filesystem;
using testing::CommandHarness;
using testing::read_file;
using testing::write_file;

std::string validation(std::string_view message) {
  return "{\"message\":" + json::quote(message) + ",\"type\":\"ValidationError\"}";
}

std::string unquote(const std::string& json_text) {
  simdjson::dom::parser p;
  return std::string(p.parse(json_text).get_string().value());
}

TEST(SaveTempAudio, WritesDecodedBytesUnderANewName) {
  CommandHarness h;
  Reply a = h.call("save_temp_audio", R"({"audioBase64":"QUJD","extension":"webm"})");
  Reply b = h.call("save_temp_audio", R"({"audioBase64":"QUJD","extension":"webm"})");
  ASSERT_TRUE(a.ok) << a.json;
  const fs::path pa = unquote(a.json), pb = unquote(b.json);
  EXPECT_NE(pa, pb);
  EXPECT_EQ(fs::canonical(pa.parent_path()), fs::canonical(h.tmp()));
  EXPECT_TRUE(std::regex_match(
      pa.filename().string(),
      std::regex("zelmar_zevuruvov_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                 "[0-9a-f]{12}\\.webm")));
  EXPECT_EQ(read_file(pa), "ABC");
  // Consultation audio in a directory every local user can list.
  EXPECT_EQ(fs::status(pa).permissions(), fs::perms::owner_read | fs::perms::owner_write);

  Reply empty = h.call("save_temp_audio", R"({"audioBase64":"","extension":"ogg"})");
  ASSERT_TRUE(empty.ok);
  EXPECT_EQ(fs::file_size(unquote(empty.json)), 0u);
}

TEST(SaveTempAudio, RefusesBadInputBeforeWritingAnything) {
  CommandHarness h;
  for (const char* ext : {"", "abcdefghijk", "we.bm", "a/b", "web m", "\xC3\xA9"}) {
    EXPECT_EQ(h.call("save_temp_audio",
                     std::string(R"({"audioBase64":"QUJD","extension":")") + ext + "\"}")
                  .json,
              validation("Invalid temp file path"))
        << ext;
  }
  EXPECT_EQ(h.call("save_temp_audio", R"({"audioBase64":"QUI","extension":"webm"})").json,
            validation("Invalid base64 audio data: Invalid padding"));
  EXPECT_EQ(h.call("save_temp_audio", R"({"audioBase64":"QUJD\nQUJD","extension":"webm"})").json,
            validation("Invalid base64 audio data: Invalid symbol 10, offset 4."));
  EXPECT_TRUE(fs::is_empty(h.tmp()));
  EXPECT_TRUE(h.call("save_temp_audio", R"({"audioBase64":"QUI=","extension":"m4a"})").ok);
}

TEST(SaveTempAudio, AFailedWriteLeavesNoPartialRecording) {
  CommandHarness h;
  // 12 KiB of audio ("AAAA" decodes to three zero bytes) against a 4 KiB file-size limit.
  const std::string audio(16384, 'A');
  const int status = testing::run_with_file_size_limit(4096, [&] {
    auto saved = save_temp_audio(audio, "webm");
    return !saved &&
           saved.error().message == "Failed to write temp audio file: File too large (os error 27)";
  });
  EXPECT_EQ(status, 0) << "the save should have failed with File too large";
  EXPECT_TRUE(fs::is_empty(h.tmp()));
}

// The guard's table: each case builds its file layout inside the harness' world.
struct GuardCase {
  const char* name;
  std::function<std::string(const CommandHarness&)> setup;  // returns the path to test
  std::string error;                                        // empty: passes
};

class PathGuard : public ::testing::TestWithParam<GuardCase> {};

TEST_P(PathGuard, DecidesByNameAsPassedAndCanonicalLocation) {
  CommandHarness h;
  const std::string path = GetParam().setup(h);
  auto r = util::validate_temp_recording_path(path);
  if (GetParam().error.empty()) {
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->parent_path(), fs::canonical(h.tmp()));
  } else {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::ValidationError);
    EXPECT_EQ(r.error().message, GetParam().error);
  }
}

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
                    return make(fs::path(h.tmp().string() + "2") / "zelmar_zevuruvov_a.webm");
                  },
                  "Refused: path is not inside the temp directory"},
        GuardCase{"LinkOutOfTemp",
                  [](auto& h) {
                    const auto target = make(h.root() / "secret.txt");
                    fs::create_symlink(target, h.tmp() / "zelmar_zevuruvov_link.webm");
                    return (h.tmp() / "zelmar_zevuruvov_link.webm").string();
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

TEST(DeleteTempAudio, RemovesOwnFilesAndTreatsAbsentAsDone) {
  CommandHarness h;
  const auto own = make(h.tmp() / "zelmar_zevuruvov_a.webm");
  EXPECT_EQ(h.call("delete_temp_audio", "{\"path\":" + json::quote(own) + "}").json, "null");
  EXPECT_FALSE(fs::exists(own));
  EXPECT_EQ(h.call("delete_temp_audio", "{\"path\":" + json::quote(own) + "}").json, "null");
  EXPECT_EQ(h.call("delete_temp_audio", R"({"path":"/nowhere/at/all"})").json, "null");

  const auto outside = make(h.root() / "zelmar_zevuruvov_b.webm");
  EXPECT_EQ(h.call("delete_temp_audio", "{\"path\":" + json::quote(outside) + "}").json,
            validation("Refused: path is not inside the temp directory"));
  EXPECT_TRUE(fs::exists(outside));
}

TEST(CopyAudioTo, CopiesOwnRecordingsOnly) {
  CommandHarness h;
  const auto own = h.tmp() / "zelmar_zevuruvov_a.webm";
  write_file(own, "audio");
  const auto dest = (h.root() / "saved.webm").string();
  write_file(dest, "old content that is longer");
  Reply r = h.call("copy_audio_to", "{\"sourcePath\":" + json::quote(own.string()) +
                                        ",\"destPath\":" + json::quote(dest) + "}");
  EXPECT_EQ(r.json, json::quote(dest));
  EXPECT_EQ(read_file(dest), "audio");

  const auto missing = (h.tmp() / "zelmar_zevuruvov_x.webm").string();
  EXPECT_EQ(h.call("copy_audio_to", "{\"sourcePath\":" + json::quote(missing) +
                                        ",\"destPath\":" + json::quote(dest) + "}")
                .json,
            "{\"message\":" + json::quote("Recording not found at " + missing) +
                ",\"type\":\"FileReadError\"}");

  const auto foreign = make(h.root() / "notes.txt");
  const auto dest2 = (h.root() / "copy.txt").string();
  EXPECT_EQ(h.call("copy_audio_to", "{\"sourcePath\":" + json::quote(foreign) +
                                        ",\"destPath\":" + json::quote(dest2) + "}")
                .json,
            validation("Refused: not a Zelmar recording filename"));
  EXPECT_FALSE(fs::exists(dest2));

  const auto into_missing_dir = (h.root() / "nope" / "a.webm").string();
  EXPECT_EQ(
      h.call("copy_audio_to", "{\"sourcePath\":" + json::quote(own.string()) +
                                  ",\"destPath\":" + json::quote(into_missing_dir) + "}")
          .json,
      R"j({"message":"Failed to copy recording: No such file or directory (os error 2)","type":"FileWriteError"})j");
}

}  // namespace
}  // namespace zelmar::commands

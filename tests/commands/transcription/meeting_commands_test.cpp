#include "commands/transcription/meeting_commands.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <regex>

#include "json/writer.hpp"
#include "support/audio_fixtures.hpp"
#include "support/command_harness.hpp"

namespace zelmar::commands {
namespace {

namespace fs = std::filesystem;
using testing::CommandHarness;

TEST(MeetingCommands, ReadTheirArgumentsAndAnswerWithPathsAndObjects) {
  CommandHarness h;
  const fs::path mic = h.tmp() / "zelmar_zevuruvov_mic.wav";
  const fs::path system = h.tmp() / "zelmar_zevuruvov_s_system.wav";
  ASSERT_TRUE(testing::make_tone(mic, 1.0));
  ASSERT_TRUE(testing::make_tone(system, 1.0, {"-ac", "2"}));
  auto args = [&](std::string_view lead) {
    return fmt::format(R"({{"micPath":{},"systemPath":{},"sysLeadMs":{}}})",
                       json::quote(mic.string()), json::quote(system.string()), lead);
  };

  // An offset with a fraction is refused before the body runs: nothing is mixed or removed.
  const Reply fraction = h.call("mix_meeting_audio", args("1.5"));
  EXPECT_FALSE(fraction.ok);
  EXPECT_TRUE(
      fraction.json.starts_with(R"("invalid args `sysLeadMs` for command `mix_meeting_audio`: )"))
      << fraction.json;
  EXPECT_TRUE(fs::exists(mic));

  const Reply mixed = h.call("mix_meeting_audio", args("-20"));
  ASSERT_TRUE(mixed.ok) << mixed.json;
  const std::string mixed_path = (h.tmp() / "zelmar_zevuruvov_s_meeting.m4a").string();
  // The system track started 20 ms after the microphone, so the aligned inputs last 1.02 s and
  // the mix, as long as the microphone, is about that much short.
  std::smatch answer;
  ASSERT_TRUE(std::regex_match(
      mixed.json, answer,
      std::regex(R"(\{"path":)" +
                 std::regex_replace(json::quote(mixed_path), std::regex(R"([.])"), R"(\.)") +
                 R"(,"keptTracks":null,"shortfallMs":([0-9]+),"durationSeconds":([0-9.]+),)"
                 R"("complete":true\})")))
      << mixed.json;
  EXPECT_NEAR(std::stod(answer[1]), 20, 60);
  EXPECT_NEAR(std::stod(answer[2]), 1.0, 0.06);
  EXPECT_TRUE(fs::exists(mixed_path));
  EXPECT_FALSE(fs::exists(mic));
  EXPECT_FALSE(fs::exists(system));

  const Reply split =
      h.call("split_meeting_audio", "{\"mixedPath\":" + json::quote(mixed_path) + "}");
  ASSERT_TRUE(split.ok) << split.json;
  const std::string stem = mixed_path.substr(0, mixed_path.size() - 4);
  EXPECT_EQ(split.json, R"({"localPath":)" + json::quote(stem + "_micsplit.mp3") +
                            R"(,"remotePath":)" + json::quote(stem + "_syssplit.mp3") + "}");

  // The tracks a mix that is not complete kept are named in its answer; a mix whose length could
  // not be measured has none (null, never 0).
  EXPECT_EQ(
      meeting_mix_json({"/t/zelmar_zevuruvov_g_meeting.m4a",
                        transcription::KeptTracks{"/t/zelmar_zevuruvov_g.webm",
                                                  "/t/zelmar_zevuruvov_g_system.wav"},
                        0, std::nullopt, false}),
      R"({"path":"/t/zelmar_zevuruvov_g_meeting.m4a","keptTracks":)"
      R"({"micPath":"/t/zelmar_zevuruvov_g.webm","systemPath":"/t/zelmar_zevuruvov_g_system.wav"},)"
      R"("shortfallMs":0,"durationSeconds":null,"complete":false})");
  EXPECT_EQ(meeting_mix_json({"/t/zelmar_zevuruvov_g_meeting.m4a", std::nullopt, 0, 59.5, true}),
            R"({"path":"/t/zelmar_zevuruvov_g_meeting.m4a","keptTracks":null,"shortfallMs":0,)"
            R"("durationSeconds":59.5,"complete":true})");

  EXPECT_EQ(h.call("split_meeting_audio", R"({"mixedPath":"/etc/passwd"})").json,
            R"({"message":"Refused: not a Zelmar recording filename","type":"ValidationError"})");
}

}  // namespace
}  // namespace zelmar::commands

#include "commands/transcription/recovery.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "json/writer.hpp"
#include "support/audio_fixtures.hpp"
#include "support/command_harness.hpp"

namespace zelmar::commands {
namespace {

namespace fs = std::filesystem;
using testing::CommandHarness;

class Recovery : public ::testing::Test {
 protected:
  // Puts `path` into the state as the start-up sweep would.
  void keep(const fs::path& path) { **h_.state.recovered.lock() = path; }

  CommandHarness h_;
};

TEST_F(Recovery, NothingKeptAnswersNullEitherWay) {
  EXPECT_EQ(h_.call("find_recoverable_recording").json, "null");
  EXPECT_EQ(h_.call("release_recoverable_recording", R"({"delete":true})").json, "null");
  EXPECT_EQ(h_.call("release_recoverable_recording", R"({"delete":false})").json, "null");
}

TEST_F(Recovery, DescribesTheKeptRecordingWithItsMeasuredDuration) {
  const fs::path rec = h_.tmp() / "zelmar_zevuruvov_a.wav";
  ASSERT_TRUE(testing::make_tone(rec, 1.5, {"-ar", "16000", "-ac", "1"}));
  fs::last_write_time(
      rec, fs::file_time_type::clock::from_sys(std::chrono::sys_time<std::chrono::milliseconds>(
               std::chrono::milliseconds(1'700'000'000'123))));
  keep(rec);
  const std::string expected = "{\"path\":" + json::quote(rec.string()) +
                               ",\"sizeBytes\":" + std::to_string(fs::file_size(rec)) +
                               ",\"modifiedEpochMs\":1700000000123,\"durationSeconds\":1.5}";
  EXPECT_EQ(h_.call("find_recoverable_recording").json, expected);
  EXPECT_EQ(h_.call("find_recoverable_recording").json, expected);
  EXPECT_TRUE(fs::exists(rec));
}

TEST_F(Recovery, UnreadableAudioIsOfferedWithoutDuration) {
  const fs::path rec = h_.tmp() / "zelmar_zevuruvov_b.webm";
  testing::write_file(rec, "not audio");
  fs::last_write_time(
      rec, fs::file_time_type::clock::from_sys(
               std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(1500))));
  keep(rec);
  EXPECT_EQ(h_.call("find_recoverable_recording").json,
            "{\"path\":" + json::quote(rec.string()) +
                ",\"sizeBytes\":9,\"modifiedEpochMs\":1500,\"durationSeconds\":null}");
  // The measuring copy does not stay behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(h_.tmp()), fs::directory_iterator()), 1);
}

TEST_F(Recovery, AnotherUsersFileIsNeverOffered) {
  if (::geteuid() != 0) GTEST_SKIP() << "handing a file to another user takes root";
  const fs::path rec = h_.tmp() / "zelmar_zevuruvov_d.wav";
  ASSERT_TRUE(testing::make_tone(rec, 0.5));
  ASSERT_EQ(::chown(rec.c_str(), 65534, 65534), 0);
  keep(rec);
  EXPECT_EQ(h_.call("find_recoverable_recording").json, "null");
}

TEST_F(Recovery, ReleaseKeepsOrRemovesTheFileAndEmptiesTheState) {
  const fs::path a = h_.tmp() / "zelmar_zevuruvov_c.webm";
  testing::write_file(a, "x");
  keep(a);
  EXPECT_EQ(h_.call("release_recoverable_recording", R"({"delete":false})").json, "null");
  EXPECT_EQ(h_.call("find_recoverable_recording").json, "null");
  EXPECT_TRUE(fs::exists(a));

  keep(a);
  EXPECT_EQ(h_.call("release_recoverable_recording", R"({"delete":true})").json, "null");
  EXPECT_FALSE(fs::exists(a));
  EXPECT_EQ(h_.call("find_recoverable_recording").json, "null");
}

TEST_F(Recovery, AVanishedRecordingIsNoneAndItsReleaseIsQuiet) {
  keep(h_.tmp() / "zelmar_zevuruvov_gone.webm");
  EXPECT_EQ(h_.call("find_recoverable_recording").json, "null");
  EXPECT_EQ(h_.call("release_recoverable_recording", R"({"delete":true})").json, "null");
}

TEST_F(Recovery, APoisonedStateIsReportedByBothCommands) {
  h_.state.recovered.poison_for_test();
  const char* poisoned = R"({"message":"Recovery state poisoned","type":"InternalError"})";
  EXPECT_EQ(h_.call("find_recoverable_recording").json, poisoned);
  EXPECT_EQ(h_.call("release_recoverable_recording", R"({"delete":true})").json, poisoned);
  EXPECT_EQ(
      h_.call("release_recoverable_recording", R"({"delete":"yes"})").json,
      R"("invalid args `delete` for command `release_recoverable_recording`: invalid type: string \"yes\", expected a boolean")");
}

}  // namespace
}  // namespace zelmar::commands

/*
 * Runs the system-audio support, start and stop commands through a command harness and compares
 * their JSON replies, with a scripted device in place of a sound server. A test sets up the shared
 * script before it calls start, since the capture takes its format, packets, failures and hooks
 * from there. Start fills a single slot in the state and stop empties it, so many tests end with
 * another stop or start that shows what the slot holds. Waiting on the script, not sleeping, puts
 * the capture thread at a known point before the reply is checked.
 */
#include "commands/system_audio/system_audio_commands.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <latch>
#include <regex>

#include "commands/system_audio/system_audio_state.hpp"
#include "support/command_harness.hpp"
#include "support/scripted_loopback.hpp"

namespace zelmar::commands {
namespace {

using namespace std::chrono_literals;
using testing::CommandHarness;
using testing::LoopbackScript;
using testing::packet_of;
using testing::packet_of_bytes;
using testing::ScriptedStep;

// Upper bound for waits that should succeed; tests that want a timeout pass 50 ms for that one
// limit instead.
constexpr auto kPatience = 10s;
// Matches a version 4 UUID in lower case: the third group begins with 4 and the fourth with 8, 9,
// a or b.
constexpr const char* kUuid = "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}";

// Replies are compared as whole strings, so the key order matters: message first, then type.
// Nothing is escaped here, so the arguments must hold no quotes or backslashes.
std::string error_json(const char* type, const char* message) {
  return fmt::format(R"({{"message":"{}","type":"{}"}})", message, type);
}

// A harness whose captures come from scripted devices.
struct Fixture {
  explicit Fixture(std::chrono::milliseconds ready_timeout = kPatience,
                   std::chrono::milliseconds done_timeout = kPatience) {
    script->format = testing::int_format(16, 2);
    h.state.system_audio =
        make_system_audio_state(testing::scripted_backend(script, ready_timeout, done_timeout));
  }

  // Matches by suffix only, and directory order is unspecified, so callers check that there is one
  // file before they use the first.
  std::vector<std::filesystem::path> system_files() const {
    std::vector<std::filesystem::path> found;
    for (const auto& e : std::filesystem::directory_iterator(h.tmp()))
      if (e.path().filename().string().ends_with("_system.wav")) found.push_back(e.path());
    return found;
  }

  // Shared with the backend built in the constructor, which is why a test can still change the
  // script after the fixture exists.
  std::shared_ptr<LoopbackScript> script = std::make_shared<LoopbackScript>();
  CommandHarness h;
};

TEST(SystemAudioSupport, AnswersFromTheBackendAndNeverFails) {
  Fixture f;
  EXPECT_EQ(f.h.call("system_audio_support").json, R"({"supported":true,"reason":null})");

  auto backend = testing::scripted_backend(f.script);
  backend.unsupported_reason = [] { return std::optional<std::string>("no server"); };
  f.h.state.system_audio = make_system_audio_state(backend);
  const Reply r = f.h.call("system_audio_support");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.json, R"({"supported":false,"reason":"no server"})");

  f.h.state.system_audio.reset();
  EXPECT_EQ(f.h.call("system_audio_support").json,
            R"({"supported":false,"reason":"System-audio state is not registered"})");
}

TEST(SystemAudioCapture, StartsOnceStopsOnceAndReportsThePeak) {
  Fixture f;
  // The peak is the largest magnitude over full scale: 16384 / 32768 = 0.5, while -100 gives only
  // about 0.003.
  f.script->wakes = {{0ns, {packet_of<std::int16_t>({16384, -100}, 2)}}};

  const Reply started = f.h.call("start_system_audio_capture");
  ASSERT_TRUE(started.ok) << started.json;
  const std::string path_pattern =
      f.h.tmp().string() + "/zelmar_zevuruvov_" + kUuid + "_system\\.wav";
  EXPECT_TRUE(std::regex_match(started.json, std::regex(R"(\{"path":")" + path_pattern +
                                                        R"(","startedAtEpochMs":1765000000123\})")))
      << started.json;

  EXPECT_EQ(f.h.call("start_system_audio_capture").json,
            error_json("ValidationError", "A system-audio capture is already running."));
  EXPECT_EQ(f.script->devices_made(), 1);
  ASSERT_EQ(f.system_files().size(), 1u);

  // Without this wait the stop could come before the packet was read, and the peak would not yet
  // be 0.5.
  ASSERT_TRUE(f.script->wait_settled(kPatience));
  const Reply stopped = f.h.call("stop_system_audio_capture");
  ASSERT_TRUE(stopped.ok) << stopped.json;
  // The stop reply repeats the start reply's fields: its closing brace is cut off and the two
  // further fields are appended.
  EXPECT_EQ(stopped.json,
            started.json.substr(0, started.json.size() - 1) + R"(,"peak":0.5,"writeError":null})");
  // The file stays for the meeting mix.
  EXPECT_EQ(f.system_files().size(), 1u);

  EXPECT_EQ(f.h.call("stop_system_audio_capture").json,
            error_json("ValidationError", "No system-audio capture is running."));
}

TEST(SystemAudioCapture, ThreadThatEndedOnItsOwnAnswersTheNextStopAtOnce) {
  Fixture f;
  f.script->format = testing::int_format(24, 2);
  f.script->wakes = {{1s, {packet_of_bytes(10, 6)}}};
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(f.h.call("start_system_audio_capture").ok);
  // The device is gone before stop is called, so the error in the reply must have been kept from
  // the thread's own end.
  ASSERT_TRUE(f.script->wait_destroyed(1, kPatience));
  EXPECT_EQ(f.h.call("stop_system_audio_capture").json,
            error_json("TranscriptionError", "Unsupported PCM bit depth: 24"));
  ::testing::internal::GetCapturedStderr();
  // The slot is free again.
  f.script->wakes.clear();
  // The format is still 24-bit, yet this start succeeds: the depth is rejected only once a packet
  // arrives, and the script now has none.
  EXPECT_TRUE(f.h.call("start_system_audio_capture").ok);
  EXPECT_TRUE(f.h.call("stop_system_audio_capture").ok);
}

TEST(SystemAudioCapture, DeviceFailureStillStopsWithThePeakSoFar) {
  Fixture f;
  testing::ScriptedPacket broken;
  broken.error = "gone";
  // The negative sample counts by magnitude, 16384 / 32768 = 0.5, and it is read before the packet
  // that fails.
  f.script->wakes = {{1s, {packet_of<std::int16_t>({-16384, 0}, 2), broken}}};
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(f.h.call("start_system_audio_capture").ok);
  ASSERT_TRUE(f.script->wait_destroyed(1, kPatience));
  const Reply stopped = f.h.call("stop_system_audio_capture");
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(stopped.ok) << stopped.json;
  EXPECT_TRUE(stopped.json.ends_with(R"(,"peak":0.5,"writeError":null})")) << stopped.json;
}

TEST(SystemAudioCapture, FailedStartLeavesTheSlotEmpty) {
  Fixture f;
  f.script->failures[ScriptedStep::Connect] = "Connection refused (pulse error 6)";
  EXPECT_EQ(
      f.h.call("start_system_audio_capture").json,
      error_json("TranscriptionError",
                 "Could not connect to the sound server: Connection refused (pulse error 6)"));
  EXPECT_EQ(f.h.call("stop_system_audio_capture").json,
            error_json("ValidationError", "No system-audio capture is running."));
}

TEST(SystemAudioCapture, StartThatTimesOutLeavesTheSlotEmpty) {
  // Only the ready timeout is short; the connect hook below blocks until released, so start has to
  // give up first.
  Fixture f(50ms);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  f.script->on_connect = [released] { released.wait(); };
  EXPECT_EQ(f.h.call("start_system_audio_capture").json,
            error_json("TranscriptionError",
                       "Timed out starting system-audio capture. If the OS asked for a "
                       "permission, grant it and try again."));
  // The device thread is still blocked in the hook; until it is released, the wait for its
  // destruction below cannot succeed.
  release.set_value();
  EXPECT_EQ(f.h.call("stop_system_audio_capture").json,
            error_json("ValidationError", "No system-audio capture is running."));
  EXPECT_TRUE(f.script->wait_destroyed(1, kPatience));
}

TEST(SystemAudioCapture, StopThatGetsNoAnswerInTimeEmptiesTheSlot) {
  Fixture f(kPatience, 50ms);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  f.script->on_stop = [released] { released.wait(); };
  ASSERT_TRUE(f.h.call("start_system_audio_capture").ok);
  EXPECT_EQ(f.h.call("stop_system_audio_capture").json,
            error_json("TranscriptionError", "System-audio capture did not shut down cleanly."));
  release.set_value();
  // A ValidationError here, not a second timeout, shows that the failed stop had already taken the
  // capture out of the slot.
  EXPECT_EQ(f.h.call("stop_system_audio_capture").json,
            error_json("ValidationError", "No system-audio capture is running."));
  EXPECT_TRUE(f.script->wait_destroyed(1, kPatience));
}

TEST(SystemAudioCapture, PoisonedOrMissingStateIsAnInternalError) {
  Fixture f;
  f.h.state.system_audio->slot.poison_for_test();
  for (const char* command : {"start_system_audio_capture", "stop_system_audio_capture"})
    EXPECT_EQ(f.h.call(command).json, error_json("InternalError", "System-audio state poisoned"));
  // The poisoned slot is noticed before a device is made.
  EXPECT_EQ(f.script->devices_made(), 0);

  f.h.state.system_audio.reset();
  for (const char* command : {"start_system_audio_capture", "stop_system_audio_capture"})
    EXPECT_EQ(f.h.call(command).json,
              error_json("InternalError", "System-audio state is not registered"));
}

TEST(SystemAudioCapture, OfTwoSimultaneousStartsTheSecondUndoesItself) {
  Fixture f;
  // Both threads are in their start until both have begun: each start passed the first lock.
  auto both_started = std::make_shared<std::latch>(2);
  // Neither connect returns until the other has arrived. If start held the slot's lock while
  // connecting, the second could not get here and the first would run into its ready timeout.
  f.script->on_connect = [both_started] { both_started->arrive_and_wait(); };
  auto first =
      std::async(std::launch::async, [&] { return f.h.call("start_system_audio_capture"); });
  auto second =
      std::async(std::launch::async, [&] { return f.h.call("start_system_audio_capture"); });
  const Reply a = first.get();
  const Reply b = second.get();

  // Either thread may win, so the test requires only that exactly one start succeeded and sorts
  // out the replies afterwards.
  ASSERT_NE(a.ok, b.ok) << a.json << " / " << b.json;
  const Reply& winner = a.ok ? a : b;
  EXPECT_EQ((a.ok ? b : a).json,
            error_json("ValidationError", "A system-audio capture is already running."));
  EXPECT_EQ(f.script->devices_made(), 2);
  // The loser stopped its own thread and removed its own file.
  EXPECT_EQ(f.script->stops(), 1);
  const auto files = f.system_files();
  ASSERT_EQ(files.size(), 1u);
  // The remaining file must be the one the winner reported, so the loser did not delete the wrong
  // recording.
  EXPECT_NE(winner.json.find(files[0].string()), std::string::npos);
  EXPECT_TRUE(f.h.call("stop_system_audio_capture").ok);
}

struct PeakCase {
  float peak;
  const char* json;
};

class StoppedRecord : public ::testing::TestWithParam<PeakCase> {};

TEST_P(StoppedRecord, WritesThePeakInItsShortestFormAndNonFiniteAsNull) {
  EXPECT_EQ(to_json(SystemAudioStopped{"/t/a.wav", 7, GetParam().peak}),
            std::string(R"({"path":"/t/a.wav","startedAtEpochMs":7,"peak":)") + GetParam().json +
                R"(,"writeError":null})");
}

// The shortest form is the fewest digits that read back as the same float: 0.0049999999f and
// 0.005f round to one value, so it prints as 0.005. Whole numbers keep their ".0", and JSON has no
// infinity or NaN, hence null.
INSTANTIATE_TEST_SUITE_P(Table, StoppedRecord,
                         ::testing::Values(PeakCase{0.0f, "0.0"}, PeakCase{1.0f, "1.0"},
                                           PeakCase{0.1f, "0.1"}, PeakCase{1.5f, "1.5"},
                                           PeakCase{0.0049999999f, "0.005"},
                                           PeakCase{INFINITY, "null"}, PeakCase{NAN, "null"}));

}  // namespace
}  // namespace zelmar::commands

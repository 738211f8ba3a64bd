#include "commands/system_audio/capture_thread.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <future>

#include "commands/system_audio/capture_control.hpp"
#include "support/scripted_loopback.hpp"
#include "support/temp_dir.hpp"
#include "support/wav_file.hpp"

namespace zelmar::system_audio {
namespace {

using namespace std::chrono_literals;
using testing::float_format;
using testing::int_format;
using testing::LoopbackScript;
using testing::packet_of;
using testing::packet_of_bytes;
using testing::read_wav;
using testing::ScriptedPacket;
using testing::ScriptedStep;
using testing::ScriptedWake;
using testing::TempDir;
using testing::WavFile;

constexpr auto kPatience = 10s;
// How long a capture may take to use up its script: the longest ones (ten minutes of packets)
// take a few seconds of one CPU, and on two cores busy with other tests many times that.
constexpr auto kScriptPatience = 180s;

struct Outcome {
  DoneMessage done;
  WavFile wav;
  std::string diagnostics;
};

// Runs one capture over the script: start, let the device use up its wakes (or end on its
// own), move the clock to `end`, stop.
Outcome capture(const std::shared_ptr<LoopbackScript>& script, std::chrono::nanoseconds end) {
  TempDir dir;
  const auto path = dir / "zelmar_zevuruvov_t_system.wav";
  ::testing::internal::CaptureStderr();
  auto started = start_loopback_capture(path, testing::scripted_backend(script));
  EXPECT_TRUE(started) << started.error();
  if (!started)
    return {std::unexpected(started.error()), {}, ::testing::internal::GetCapturedStderr()};
  EXPECT_EQ(started->started_at_epoch_ms, 1'765'000'000'123u);
  EXPECT_TRUE(script->wait_settled(kScriptPatience));
  script->clock->set_elapsed(end);
  Outcome out{stop_loopback_capture(std::move(*started), kPatience), {}, {}};
  out.diagnostics = ::testing::internal::GetCapturedStderr();
  auto wav = read_wav(path);
  EXPECT_TRUE(wav) << wav.error();
  if (wav) {
    out.wav = std::move(*wav);
    EXPECT_EQ(out.wav.bits_per_sample, 16);
    EXPECT_EQ(out.wav.file_size, out.wav.riff_size + 8u);
  }
  return out;
}

std::shared_ptr<LoopbackScript> script_of(platform::MixFormat format,
                                          std::vector<ScriptedWake> wakes) {
  auto script = std::make_shared<LoopbackScript>();
  script->format = std::move(format);
  script->wakes = std::move(wakes);
  return script;
}

struct ConversionCase {
  const char* name;
  platform::MixFormat format;
  std::vector<ScriptedPacket> packets;
  std::vector<std::int16_t> written;
  float peak;
};

class PacketConversion : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(PacketConversion, WritesSixteenBitSamplesAndMeasuresThePeak) {
  const auto& c = GetParam();
  // Read the moment their last frame played, with the first frame where the capture began: no
  // silence comes before them, none after, and none of them played before the start.
  std::uint64_t frames = 0;
  for (const auto& packet : c.packets) frames += packet.frames;
  const std::chrono::nanoseconds played{(frames * 1'000'000'000 + c.format.sample_rate - 1) /
                                        c.format.sample_rate};
  auto out = capture(script_of(c.format, {{played, c.packets}}), played);
  ASSERT_TRUE(out.done) << out.done.error();
  EXPECT_EQ(out.wav.samples, c.written);
  EXPECT_EQ(out.wav.channels, c.format.channels);
  EXPECT_EQ(out.wav.sample_rate, c.format.sample_rate);
  EXPECT_EQ(out.done->samples_written, c.written.size());
  EXPECT_FLOAT_EQ(out.done->peak, c.peak);
  EXPECT_EQ(out.diagnostics, "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, PacketConversion,
    ::testing::Values(ConversionCase{"FloatIsClampedTruncatedAndNaNIsZero",
                                     float_format(2),
                                     {packet_of<float>({1.5f, -1.5f, 0.99999f, NAN}, 2)},
                                     {32767, -32767, 32766, 0},
                                     1.5f},
                      ConversionCase{"FloatTruncatesTowardZero",
                                     float_format(1, 44100),
                                     {packet_of<float>({-0.5f, 0.25f, 1.0f, -1.0f}, 1)},
                                     {-16383, 8191, 32767, -32767},
                                     1.0f},
                      ConversionCase{"S16IsKeptAndMinimumPeaksAtOne",
                                     int_format(16, 2),
                                     {packet_of<std::int16_t>({-32768, 32767, 0, -1}, 2)},
                                     {-32768, 32767, 0, -1},
                                     1.0f},
                      ConversionCase{"S32KeepsTheUpperHalf",
                                     int_format(32, 2),
                                     {packet_of<std::int32_t>({65536, 65535, -1, INT_MAX}, 2)},
                                     {1, 0, -1, 32767},
                                     1.0f},
                      ConversionCase{"S32QuietSamples",
                                     int_format(32, 1),
                                     {packet_of<std::int32_t>({1 << 20, -(1 << 20), INT_MIN}, 1)},
                                     {16, -16, -32768},
                                     1.0f},
                      ConversionCase{
                          "SilentPacketIsZerosAndLeavesThePeak",
                          int_format(16, 2),
                          {packet_of<std::int16_t>({16384, -8192}, 2),
                           packet_of<std::int16_t>({32767, -32768, 1, 1}, 2, /*silent=*/true)},
                          {16384, -8192, 0, 0, 0, 0},
                          0.5f}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CaptureClock, NothingPlayingGivesSilenceOfTheElapsedTime) {
  auto out = capture(script_of(float_format(2), {}), 60'500ms);
  ASSERT_TRUE(out.done) << out.done.error();
  EXPECT_EQ(out.wav.frames(), 2'904'000u);
  EXPECT_EQ(out.done->samples_written, 5'808'000u);
  EXPECT_EQ(out.done->peak, 0.0f);
  EXPECT_EQ(out.wav.peak(), 0);
}

TEST(CaptureClock, PacketsSitWhereTheirArrivalsPutThem) {
  auto script = script_of(int_format(16, 1),
                          {// Two packets of 10 ms arrive 2 s in, at the same instant: the second
                           // ended by then, the first 10 ms before it. Silence fills up to them.
                           {2s,
                            {packet_of<std::int16_t>(std::vector<std::int16_t>(480, 100), 1),
                             packet_of<std::int16_t>(std::vector<std::int16_t>(480, 200), 1)}}});
  auto out = capture(script, 2s);
  ASSERT_TRUE(out.done) << out.done.error();
  ASSERT_EQ(out.wav.frames(), 96'000u);
  EXPECT_EQ(out.wav.samples[95'039], 0);
  EXPECT_EQ(out.wav.samples[95'040], 100);
  EXPECT_EQ(out.wav.samples[95'519], 100);
  EXPECT_EQ(out.wav.samples[95'520], 200);
  EXPECT_EQ(out.wav.samples[95'999], 200);
  EXPECT_EQ(out.done->samples_written, 96'000u);
}

// A packet of 10 ms that ended 1 ms after the start: the 9 ms before the start are not the
// capture's (frame 0 lies at the start), the rest is.
TEST(CaptureClock, AudioPlayedBeforeTheStartIsLeftOut) {
  auto out =
      capture(script_of(int_format(16, 1),
                        {{1ms, {packet_of<std::int16_t>(std::vector<std::int16_t>(480, 7), 1)}}}),
              1ms);
  ASSERT_TRUE(out.done);
  EXPECT_EQ(out.wav.samples, std::vector<std::int16_t>(48, 7));
}

TEST(CaptureClock, GapBeyondFiveMinutesIsClampedAndReported) {
  // 8 kHz keeps the file small: 400 s are 3,200,000 frames, the bound 2,400,000.
  auto out =
      capture(script_of(int_format(16, 1, 8000),
                        {{400s, {packet_of<std::int16_t>(std::vector<std::int16_t>(480, 9), 1)}}}),
              400s);
  ASSERT_TRUE(out.done);
  EXPECT_EQ(out.diagnostics,
            "[zelmar-zevuruvov] system-audio gap of 3199520 frames exceeds the 300s sanity "
            "bound — device position looks wrong, clamping\n");
  ASSERT_EQ(out.wav.frames(), 2'400'480u);
  EXPECT_EQ(out.wav.samples[2'399'999], 0);
  EXPECT_EQ(out.wav.samples[2'400'000], 9);
  // The position moved to the target, so the stop adds nothing more.
  EXPECT_EQ(out.done->samples_written, 2'400'480u);
}

// A simulated server through the whole capture loop: each packet plays at its place on the
// output's clock, is delivered to the monitor a latency later and read when the thread wakes
// (late by up to 10 ms, one wake in eight on time); the server's timing tells when it played.
// Each sample is the stream frame it came from (plus one), so the file shows where every frame
// went: silence only where the server lost audio, exactly that long and in its place; no
// frame repeated or dropped where the clock does not drift.
TEST(CaptureClock, SimulatedServerThroughTheLoop) {
  struct Case {
    const char* name;
    // Every packet delivered this much later from 3 s on, the timing unmoved.
    double latency_step = 0.0;
    // The thread held from 60 s for this long; the server keeps 11 s of it, the rest is lost.
    double hold = 0.0;
    // The stream reopened at 45 s, this much later.
    double reopened = 0.0;
    double lost;  // seconds the server lost
  };
  const Case cases[] = {
      {.name = "a change of latency: 20 ms later from 3 s on", .latency_step = 0.020, .lost = 0.0},
      {.name = "held 300 ms, kept", .hold = 0.3, .lost = 0.0},
      {.name = "held 15 s, 4 s lost", .hold = 15.0, .lost = 4.0},
      {.name = "reopened 300 ms later", .reopened = 0.3, .lost = 0.3},
  };
  constexpr std::uint32_t kRate = 8000;
  constexpr std::uint32_t kFrames = 160;  // 20 ms
  constexpr int kWrap = 30000;
  constexpr double kSeconds = 120.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ScriptedWake> wakes;
    std::uint32_t seed = 12345;
    std::uint64_t frame = 0;
    double lost_at = -1.0, after_loss = -1.0;
    for (int k = 0;; ++k) {
      double ended = (k + 1) * double(kFrames) / kRate;
      if (c.reopened > 0 && ended > 45.0) ended += c.reopened;
      if (ended > kSeconds) break;
      const double delivered = ended + 0.01 + (ended >= 3.0 ? c.latency_step : 0.0);
      seed = seed * 1664525u + 1013904223u;
      double at = delivered + (k % 8 == 0 ? 0.0 : (seed >> 8) % 10000 / 1e6);
      if (c.hold > 0 && delivered >= 60.0 && delivered < 60.0 + c.hold) {
        // Not delivered at all once the server's 11 s are full.
        if (delivered >= 71.0) {
          if (lost_at < 0) lost_at = ended - double(kFrames) / kRate;
          continue;
        }
        at = 60.0 + c.hold;
      }
      if (lost_at >= 0 && after_loss < 0) after_loss = ended - double(kFrames) / kRate;
      std::vector<std::int16_t> values(kFrames);
      for (std::uint32_t i = 0; i < kFrames; ++i)
        values[i] = static_cast<std::int16_t>((frame + i) % kWrap + 1);
      frame += kFrames;
      auto packet = packet_of<std::int16_t>(values, 1);
      packet.ended = std::chrono::nanoseconds(std::llround(ended * 1e9));
      packet.discontinuity = c.reopened > 0 && ended > 45.0 && ended - c.reopened <= 45.02;
      const auto at_ns = std::chrono::nanoseconds(std::llround(at * 1e9));
      if (!wakes.empty() && wakes.back().at >= at_ns)
        wakes.back().packets.push_back(std::move(packet));
      else
        wakes.push_back({at_ns, {std::move(packet)}});
    }
    auto out = capture(script_of(int_format(16, 1, kRate), std::move(wakes)),
                       std::chrono::nanoseconds(std::llround(kSeconds * 1e9)));
    ASSERT_TRUE(out.done) << out.done.error();
    const auto& samples = out.wav.samples;
    // Leading silence: the latency before frame 0 was delivered (as the stream settled, from
    // 3 s on), then the frames one after the other, with one stretch of silence where the
    // server lost audio.
    std::size_t i = 0;
    while (i < samples.size() && samples[i] == 0) ++i;
    EXPECT_NEAR(double(i) / kRate, 0.01 + c.latency_step, 0.002);
    std::size_t holes = 0, hole_at = 0;
    int previous = 0, steps_other_than_one = 0;
    for (; i < samples.size(); ++i) {
      if (samples[i] == 0) {
        if (holes == 0) hole_at = i;
        ++holes;
        continue;
      }
      if (previous != 0 && (previous % kWrap) + 1 != samples[i]) ++steps_other_than_one;
      previous = samples[i];
    }
    EXPECT_EQ(steps_other_than_one, 0);
    // At most 5 ms more than was lost (the end of the file: the stop follows the last packet).
    EXPECT_NEAR(double(holes) / kRate, c.lost, 0.005 + 0.03);
    if (c.lost > 0) {
      // In place: after the last frame before the loss, where it played.
      const double expected_at = (c.reopened > 0 ? 45.0 : lost_at) + 0.01;
      EXPECT_NEAR(double(hole_at) / kRate, expected_at, 0.025);
      EXPECT_NE(out.diagnostics.find("did not deliver"), std::string::npos);
    } else {
      EXPECT_EQ(out.diagnostics.find("did not deliver"), std::string::npos) << out.diagnostics;
    }
  }
}

TEST(CaptureEnd, UnsupportedDepthEndsAtTheFirstAudiblePacket) {
  auto script = script_of(
      int_format(24, 2),
      {{1s, {packet_of_bytes(480, 6, std::byte{0x40}, true)}}, {2s, {packet_of_bytes(480, 6)}}});
  auto out = capture(script, 5s);
  ASSERT_FALSE(out.done);
  EXPECT_EQ(out.done.error(), "Unsupported PCM bit depth: 24");
  EXPECT_EQ(out.diagnostics,
            "[zelmar-zevuruvov] Unsupported PCM bit depth: 24\n"
            "[zelmar-zevuruvov] The sound server did not deliver 990 ms of system audio at "
            "1.000 s of the track; silence holds its place\n");
  // The silent packet and the silence before both packets; nothing of the refused one.
  EXPECT_EQ(out.wav.frames(), 95'520u);
  EXPECT_EQ(out.wav.peak(), 0);
  EXPECT_EQ(script->stops(), 0);
}

struct ReadFailureCase {
  const char* name;
  ScriptedPacket failing;
  const char* diagnostic;
  int released;
};

class CaptureReadFailure : public ::testing::TestWithParam<ReadFailureCase> {};

TEST_P(CaptureReadFailure, FinishesTheFileWithWhatWasCaptured) {
  auto script = script_of(int_format(16, 2), {{1s, {packet_of_bytes(480, 4)}},
                                              {2s, {GetParam().failing, packet_of_bytes(480, 4)}}});
  auto out = capture(script, 9s);
  ASSERT_TRUE(out.done) << out.done.error();
  EXPECT_EQ(out.diagnostics, GetParam().diagnostic);
  // Silence up to the failure, then the one good packet; the clock of the failure ends it.
  EXPECT_EQ(out.wav.frames(), 96'000u);
  EXPECT_EQ(out.wav.samples[2 * 47'520], 0x4040);
  EXPECT_FLOAT_EQ(out.done->peak, 0x4040 / 32768.0f);
  EXPECT_EQ(script->packets_released(), GetParam().released);
  EXPECT_EQ(script->stops(), 1);
}

ScriptedPacket device_error(std::string cause) {
  ScriptedPacket p;
  p.error = std::move(cause);
  return p;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CaptureReadFailure,
    ::testing::Values(
        ReadFailureCase{"PacketLargerThanTheReadBuffer", packet_of_bytes(4097, 4),
                        "[zelmar-zevuruvov] Device error during capture: a packet of 4097 frames "
                        "does not fit the read buffer of 4096 frames, finishing WAV\n",
                        /*released, the long one unread=*/2},
        ReadFailureCase{"DeviceError", device_error("the record stream ended"),
                        "[zelmar-zevuruvov] Device error during capture: the record stream "
                        "ended, finishing WAV\n",
                        1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CaptureEnd, StopWithPacketsWaitingCoversThemWithSilence) {
  auto script = script_of(int_format(16, 2), {});
  script->wakes.push_back({1s, {packet_of_bytes(480, 4), packet_of_bytes(480, 4)}, true});
  TempDir dir;
  auto started = start_loopback_capture(dir / "x.wav", testing::scripted_backend(script));
  ASSERT_TRUE(started);
  ASSERT_TRUE(script->wait_at_gate(kPatience));
  ASSERT_TRUE(started->stop.send(StopMessage{}));
  script->open_gate();
  auto done = stop_loopback_capture(std::move(*started), kPatience);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->samples_written, 96'000u);
  EXPECT_EQ(done->peak, 0.0f);
  EXPECT_EQ(script->packets_released(), 0);
  EXPECT_EQ(read_wav(dir / "x.wav")->peak(), 0);
}

struct StartFailureCase {
  const char* name;
  ScriptedStep step;
  const char* message;
  bool file_created;
};

class CaptureStartFailure : public ::testing::TestWithParam<StartFailureCase> {};

TEST_P(CaptureStartFailure, ReportsTheStepAndKeepsOnlyAnEmptyFile) {
  auto script = script_of(float_format(2), {});
  script->failures[GetParam().step] = "cause";
  TempDir dir;
  auto started = start_loopback_capture(dir / "s.wav", testing::scripted_backend(script));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), GetParam().message);
  EXPECT_TRUE(script->wait_destroyed(1, kPatience));
  EXPECT_EQ(script->stops(), 0);
  if (GetParam().file_created) {
    auto wav = read_wav(dir / "s.wav");
    ASSERT_TRUE(wav) << wav.error();
    EXPECT_EQ(wav->data_size, 0u);
    EXPECT_EQ(wav->file_size, 44u);
  } else {
    EXPECT_FALSE(std::filesystem::exists(dir / "s.wav"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CaptureStartFailure,
    ::testing::Values(StartFailureCase{"Connect", ScriptedStep::Connect,
                                       "Could not connect to the sound server: cause", false},
                      StartFailureCase{"FindOutput", ScriptedStep::FindOutput,
                                       "Could not get default render device: cause", false},
                      StartFailureCase{"MixFormat", ScriptedStep::MixFormat,
                                       "Could not read device mix format: cause", false},
                      StartFailureCase{"OpenStream", ScriptedStep::OpenStream,
                                       "Could not initialize loopback capture: cause", true},
                      StartFailureCase{"Start", ScriptedStep::Start,
                                       "Could not start capture stream: cause", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CaptureStart, UnknownSampleFormatLeavesTheCreatedFileEmpty) {
  auto script = script_of(float_format(2), {});
  script->format.sample_type = std::unexpected("sample format alaw");
  TempDir dir;
  auto started = start_loopback_capture(dir / "s.wav", testing::scripted_backend(script));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "Could not determine sample format: sample format alaw");
  EXPECT_TRUE(script->wait_destroyed(1, kPatience));
  EXPECT_EQ(read_wav(dir / "s.wav")->data_size, 0u);
}

TEST(CaptureStart, FileThatCannotBeCreatedIsReported) {
  auto script = script_of(float_format(2), {});
  TempDir dir;
  auto started =
      start_loopback_capture(dir / "missing" / "s.wav", testing::scripted_backend(script));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(),
            "Could not create system-audio WAV: No such file or directory (os error 2)");
}

TEST(CaptureStart, AbandonedStartFinishesItsFileOnceRunning) {
  auto script = script_of(float_format(2), {});
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  script->on_connect = [released] { released.wait(); };
  TempDir dir;
  auto started =
      start_loopback_capture(dir / "s.wav", testing::scripted_backend(script, 50ms, kPatience));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(),
            "Timed out starting system-audio capture. If the OS asked for a permission, grant it "
            "and try again.");
  release.set_value();
  // The stop sender is gone, so the first stop test ends the capture normally.
  ASSERT_TRUE(script->wait_destroyed(1, kPatience));
  EXPECT_EQ(script->stops(), 1);
  EXPECT_TRUE(read_wav(dir / "s.wav"));
}

TEST(CaptureStop, ThreadThatDiedGivesTheUncleanShutdownText) {
  auto script = script_of(float_format(2), {});
  script->throw_in_wait = true;
  TempDir dir;
  ::testing::internal::CaptureStderr();
  auto started = start_loopback_capture(dir / "s.wav", testing::scripted_backend(script));
  ASSERT_TRUE(started);
  ASSERT_TRUE(script->wait_destroyed(1, kPatience));
  EXPECT_EQ(stop_loopback_capture(std::move(*started), kPatience),
            DoneMessage(std::unexpected("System-audio capture did not shut down cleanly.")));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[zelmar-zevuruvov] System-audio capture failed: scripted device fault\n");
}

TEST(CaptureStop, ThreadThatDoesNotAnswerInTimeGivesTheUncleanShutdownText) {
  auto script = script_of(float_format(2), {});
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  script->on_stop = [released] { released.wait(); };
  TempDir dir;
  auto started = start_loopback_capture(dir / "s.wav", testing::scripted_backend(script));
  ASSERT_TRUE(started);
  EXPECT_EQ(stop_loopback_capture(std::move(*started), 50ms),
            DoneMessage(std::unexpected("System-audio capture did not shut down cleanly.")));
  release.set_value();
  EXPECT_TRUE(script->wait_destroyed(1, kPatience));
}

TEST(CaptureChannel, DeliversWhatWasSentBeforeTheSenderWentAway) {
  auto [tx, rx] = make_channel<int>();
  using Received = std::expected<int, RecvError>;
  EXPECT_EQ(rx.recv_for(1ms), Received(std::unexpected(RecvError::Empty)));
  ASSERT_TRUE(tx.send(1));
  ASSERT_TRUE(tx.send(2));
  tx.close();
  EXPECT_EQ(rx.try_recv(), 1);
  EXPECT_EQ(rx.recv_for(1s), 2);
  EXPECT_EQ(rx.recv_for(1s), Received(std::unexpected(RecvError::Disconnected)));

  auto [tx2, rx2] = make_channel<int>();
  rx2.close();
  EXPECT_FALSE(tx2.send(3));
}

}  // namespace
}  // namespace zelmar::system_audio

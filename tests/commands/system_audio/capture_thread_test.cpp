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

// The drift table. A fake sound server delivers each packet when its audio played and tells
// it through its stream timing, which may be off; the thread wakes when it can, now and then on
// time. Each packet belongs where it played: a late or held thread changes nothing, a stretch
// the server did not deliver is silence of exactly its length, a step or wobble of the timing
// alone moves nothing, and a device clock off the monotonic one is followed by single frames
// spread out, never by holes inside the audio. Rows marked "failed before" did so against the
// follower that placed packets by their arrival (what it came to is noted).
TEST(CaptureClock, PacketsGoWhereTheyPlayed) {
  struct Case {
    const char* name;
    double ppm;   // the device's frames per monotonic second, off by this much
    int late_ms;  // each wake-up comes up to this much late (a fixed pseudo-random walk)
    // How far a frame may sit from where it played, once the drift is known (the first 100 s
    // may add the drift of that time, while the follower learns it).
    double tolerance_s;
    // How far in the last minute (10 min in); 0: as anywhere.
    double tolerance_end_s = 0;
    int stall_ms = 0;     // the thread is held this long from 60 s on; the server keeps the audio
    int no_audio_ms = 0;  // the server delivers nothing for this long from 30 s on
    int untimed_from_s = -1;  // the server's timing fails from then on
    // From 2 min on the server's timing puts every packet this much later than it played (a
    // server that reconfigured its output's latency, or PipeWire's timing under load).
    int timing_step_ms = 0;
    // The server delivers each packet up to this much later, and its timing puts it as much
    // later, rising over 21 s and falling back at once, again and again (PulseAudio's monitor).
    int wobble_ms = 0;
    // When the stretch without audio begins (s).
    double no_audio_at_s = 30.0;
    // For this long after the stretch without audio, the server's timing leaves it out, timing
    // the new audio as if it went on from the old (PulseAudio after a hold beyond its buffer).
    int timing_late_ms = 0;
    // The timing of the stream's first 600 ms is this much off (PulseAudio's first readings).
    int first_timing_off_ms = 0;
    // From 200 s on, for 2 s, every wake-up comes this much late, and the server's timing puts
    // the packets as much later meanwhile.
    int starved_ms = 0;
    // The server's timing fails until then (with `untimed_from_s`), and works again.
    int untimed_until_s = -1;
    // Frames the silence may differ from the stretch without audio, when only the arrivals
    // measure it.
    std::size_t holes_slack = 0;
    // For the first 5 s every wake-up comes at least this late (a busy machine).
    int slow_start_ms = 0;
    // From 45 s on, every 25 s, the server loses this much, its timing showing it 1.5 s later
    // (PipeWire dropping a few milliseconds at a time from a reader its CPUs keep waiting).
    int repeated_loss_ms = 0;
  };
  const Case cases[] = {
      // Failed before: 38 frames repeated and 31 dropped for the wake-ups' lateness.
      {"on time, wake-ups up to 30 ms late", 0, 30, 0.0002},
      // Failed before: 200 and 300 ms of silence at the stall, the file that late to its end.
      {"held 200 ms, the server keeping the audio", 0, 10, 0.0002, 0, 200},
      {"held 300 ms, the server keeping the audio", 0, 10, 0.0002, 0, 300},
      // Failed before (slow ones): that follower followed at most 200 ppm and ended 121 and
      // 34 ms off (131 ms on the way).
      {"400 ppm slow", -400, 20, 0.005},
      {"400 ppm fast", 400, 20, 0.005},
      {"1,000 ppm slow", -1000, 20, 0.008, 0.005},
      {"1,000 ppm fast", 1000, 20, 0.008, 0.005},
      // Failed before: 294 ms late after the stall.
      {"100 ppm slow, held 300 ms", -100, 20, 0.004, 0, 300},
      // Failed before: the silence came late by a wake-up and 97 frames were corrected for it.
      {"2 s without audio", 0, 20, 0.0002, 0, 0, 2000},
      // Placed by arrival from then on: the wake-ups' lateness makes neither gaps nor
      // corrections.
      {"the server's timing failing after 5 minutes", 0, 20, 0.0002, 0, 0, 0, 300},
      // The timing alone steps, the audio goes on as before: no silence, no drift.
      {"the server's timing stepping 60 ms", 0, 20, 0.0002, 0, 0, 0, -1, 60},
      {"the server's timing stepping 30 ms", 0, 20, 0.0002, 0, 0, 0, -1, 30},
      {"the server's timing stepping back 60 ms", 0, 20, 0.0002, 0, 0, 0, -1, -60},
      // Failed before: each rise looked like a device 760 ppm off in both lines; 121 frames
      // were repeated for them, and the file ended 15 ms off (the next row too).
      {"delivery and timing wobbling 16 ms", 0, 10, 0.0002, 0, 0, 0, -1, 0, 16},
      {"400 ppm slow, delivery and timing wobbling 16 ms", -400, 10, 0.005, 0, 0, 0, -1, 0, 16},
      // PulseAudio's first readings on a new stream: the first packet once set the track's
      // level from them, and the step that followed was taken for the timing's alone.
      {.name = "the first timing readings 200 ms off, then settling",
       .ppm = 0,
       .late_ms = 20,
       .tolerance_s = 0.0002,
       .first_timing_off_ms = -200},
      // Held 15 s, the server keeping the first 11 s and losing the next 4 s; for 2 s after it
      // times the new audio as if nothing was lost. Once seen: seconds of silence before the
      // kept audio, or nothing filled after the timing caught up (the rest seconds early).
      {.name = "a loss beyond the server's buffer, the timing catching up late",
       .ppm = 0,
       .late_ms = 10,
       .tolerance_s = 0.0002,
       .stall_ms = 15000,
       .no_audio_ms = 4000,
       .no_audio_at_s = 71.0,
       .timing_late_ms = 2000,
       .holes_slack = 2},
      // A few tens of milliseconds dropped from a starved reader (PipeWire), the timing not
      // showing it for 2 s: a sudden step of the arrivals alone.
      {.name = "25 ms lost, only the arrivals telling",
       .ppm = 0,
       .late_ms = 10,
       .tolerance_s = 0.0002,
       .no_audio_ms = 25,
       .timing_late_ms = 2000,
       .holes_slack = 2},
      // Once seen under load: 122 ms of silence filled where nothing was lost.
      {.name = "a spurious timing step while the thread is starved",
       .ppm = 0,
       .late_ms = 10,
       .tolerance_s = 0.0002,
       .starved_ms = 120},
      // Frame 0 judged 25 ms late from the first seconds; brought back once a packet comes on
      // time.
      {.name = "every wake-up of the first 5 s 25 ms late",
       .ppm = 0,
       .late_ms = 10,
       .tolerance_s = 0.026,
       .tolerance_end_s = 0.0005,
       .slow_start_ms = 25},
      // Once seen under load: a few milliseconds at a time, each below what was taken for a
      // loss, left the track up to 25 ms early for minutes. The silence is exact; the packets
      // that came late just before a loss cannot tell which side of it they lie, and may take
      // it before them.
      {.name = "6 ms lost every 25 s, the timing telling late",
       .ppm = 0,
       .late_ms = 10,
       .tolerance_s = 0.0061,
       .holes_slack = 2 * 23,
       .repeated_loss_ms = 6},
      // Once seen on PipeWire: a quantum lost, its timing never showing it; the track stayed
      // 11 ms early for the rest of the capture. Filled once the floor stood level above the
      // line with the drift known.
      {.name = "11 ms lost, only the arrivals ever telling",
       .ppm = 0,
       .late_ms = 10,
       .tolerance_s = 0.0111,
       .tolerance_end_s = 0.0002,
       .no_audio_ms = 11,
       .timing_late_ms = 600000,
       .holes_slack = 2},
      {.name = "timed, untimed for a minute, timed again",
       .ppm = 0,
       .late_ms = 20,
       .tolerance_s = 0.0002,
       .untimed_from_s = 200,
       .untimed_until_s = 260},
  };
  constexpr std::uint32_t kRate = 8000;
  constexpr std::uint32_t kFrames = 320;  // 40 ms, as the sound server sends them
  constexpr int kPackets = 15000;         // 10 minutes
  constexpr int kWrap = 30000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double device_rate = kRate * (1.0 + c.ppm * 1e-6);
    const double no_audio_from = c.no_audio_at_s, stall_from = 60.0, starved_from = 200.0;
    // The small losses before device time `t`.
    const auto losses_before = [&](double t) {
      return c.repeated_loss_ms == 0 || t < 45.0 ? 0 : 1 + int((t - 45.0) / 25.0);
    };
    // When device frame `f` played: the stretches without audio delay everything after them.
    const auto played = [&](double f) {
      const double t = f / device_rate;
      return (t >= no_audio_from ? t + c.no_audio_ms / 1000.0 : t) +
             losses_before(t) * c.repeated_loss_ms / 1000.0;
    };
    // Each sample is the device frame it came from (plus one, never zero), so the file tells
    // where every frame went.
    std::vector<ScriptedWake> wakes;
    std::uint32_t seed = 12345;
    for (int k = 0; k < kPackets; ++k) {
      std::vector<std::int16_t> values(kFrames);
      for (std::uint32_t i = 0; i < kFrames; ++i)
        values[i] =
            static_cast<std::int16_t>((static_cast<std::uint64_t>(k) * kFrames + i) % kWrap + 1);
      auto packet = packet_of<std::int16_t>(values, 1);
      // The frame after the packet's last one would have played at its end.
      const double ended = played((k + 1) * double{kFrames} - 0.5) + 0.5 / device_rate;
      const double wobble = c.wobble_ms / 1000.0 * std::fmod(ended, 21.0) / 21.0;
      const bool starved = c.starved_ms != 0 && ended >= starved_from && ended < starved_from + 2;
      double told = (ended >= 120.0 ? ended + c.timing_step_ms / 1000.0 : ended) + wobble;
      const double lost_until = no_audio_from + c.no_audio_ms / 1000.0;
      if (ended >= lost_until && ended < lost_until + c.timing_late_ms / 1000.0)
        told -= c.no_audio_ms / 1000.0;
      if (ended < 0.6) told += c.first_timing_off_ms / 1000.0;
      if (starved) told += c.starved_ms / 1000.0;
      told -= (losses_before(((k + 1) * double{kFrames} - 0.5) / device_rate) -
               losses_before(((k + 1) * double{kFrames} - 0.5) / device_rate - 1.5)) *
              c.repeated_loss_ms / 1000.0;
      packet.ended = std::chrono::nanoseconds(std::llround(told * 1e9));
      if (c.untimed_from_s >= 0 && ended >= c.untimed_from_s &&
          (c.untimed_until_s < 0 || ended < c.untimed_until_s))
        packet.timing_error = "Bad state (pulse error 15)";
      seed = seed * 1664525u + 1013904223u;
      // One wake-up in eight comes on time: the floor of the arrivals tells when the server
      // delivered.
      const double late =
          c.late_ms == 0 || k % 8 == 0 ? 0.0 : (seed >> 8) % (c.late_ms * 1000) / 1e6;
      double at = ended + late + wobble + (starved ? c.starved_ms / 1000.0 : 0.0) +
                  (ended < 5.0 ? c.slow_start_ms / 1000.0 : 0.0);
      if (c.stall_ms != 0 && at >= stall_from && at < stall_from + c.stall_ms / 1000.0)
        at = stall_from + c.stall_ms / 1000.0;
      const auto at_ns = std::chrono::nanoseconds(std::llround(at * 1e9));
      if (!wakes.empty() && wakes.back().at >= at_ns)
        wakes.back().packets.push_back(std::move(packet));
      else
        wakes.push_back({at_ns, {std::move(packet)}});
    }
    const double end = played(kPackets * double{kFrames});
    auto out = capture(script_of(int_format(16, 1, kRate), std::move(wakes)),
                       std::chrono::nanoseconds(std::llround(end * 1e9)));
    ASSERT_TRUE(out.done) << out.done.error();
    // Each loss is told once, where it was filled; nothing else but a lost timing is.
    std::string told = out.diagnostics;
    std::size_t losses_told = 0;
    for (std::size_t at; (at = told.find("[zelmar-zevuruvov] The sound server did not deliver ")) !=
                         std::string::npos;) {
      told.erase(at, told.find('\n', at) + 1 - at);
      ++losses_told;
    }
    const int small_losses = losses_before(kPackets * double{kFrames} / device_rate);
    EXPECT_EQ(losses_told, std::size_t(small_losses) + (c.no_audio_ms > 0 ? 1u : 0u))
        << out.diagnostics;
    if (c.untimed_from_s >= 0)
      EXPECT_EQ(told,
                "[zelmar-zevuruvov] The sound server gives no usable timing (Bad state (pulse "
                "error 15)); counting system audio by its frames\n");
    else
      EXPECT_EQ(told, "");

    const auto& samples = out.wav.samples;
    std::int64_t device_frame = -1;
    std::size_t holes = 0, leading_silence = 0, trailing_silence = 0;
    int repeats = 0, drops = 0;
    double worst = 0.0, worst_end = 0.0;
    const double learning = std::abs(c.ppm) * 1e-6 * 100.0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      if (samples[i] == 0) {
        if (device_frame < 0) {
          ++leading_silence;
          continue;
        }
        ++holes;
        ++trailing_silence;
        continue;
      }
      trailing_silence = 0;
      const std::int64_t seen = samples[i] - 1;
      if (device_frame < 0) {
        device_frame = seen;
      } else {
        const std::int64_t step = ((seen - device_frame % kWrap) % kWrap + kWrap) % kWrap;
        ASSERT_LE(step, 2) << "frames jumped at " << i;
        repeats += step == 0;
        drops += step == 2;
        device_frame += step;
      }
      const double off = std::abs(double(i) / kRate - played(double(device_frame)));
      worst = std::max(worst, double(i) / kRate < 100.0 ? off - learning : off);
      if (double(i) / kRate > end - 60.0) worst_end = std::max(worst_end, off);
    }
    // Silence only where the server delivered nothing, exactly as long; after the last packet,
    // which the stop follows at once, only what the file was short of the clock.
    EXPECT_NEAR(double(holes - trailing_silence),
                double(c.no_audio_ms + small_losses * c.repeated_loss_ms) * kRate / 1000,
                double(c.holes_slack));
    EXPECT_LE(leading_silence, c.tolerance_s * kRate + 1);
    EXPECT_LE(trailing_silence, c.tolerance_s * kRate + 1);
    EXPECT_LE(worst, c.tolerance_s);
    EXPECT_LE(worst_end, c.tolerance_end_s != 0 ? c.tolerance_end_s : c.tolerance_s);
    // The file's length is the monotonic clock's.
    EXPECT_NEAR(double(out.wav.frames()) / kRate, end, c.tolerance_s + 0.001);
    // 0.8 frames a second for every 100 ppm have to go or come, one at a time; and the frames
    // by which frame 0 was judged too late.
    const double needed = std::abs(c.ppm) * 1e-6 * kRate * end;
    if (c.ppm == 0) {
      EXPECT_EQ(repeats, 0);
      EXPECT_NEAR(drops, c.slow_start_ms * kRate / 1000, c.slow_start_ms == 0 ? 0 : 4);
    } else if (c.ppm < 0) {
      EXPECT_NEAR(repeats - drops, needed, needed * 0.1 + 20);
    } else {
      EXPECT_NEAR(drops - repeats, needed, needed * 0.1 + 20);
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

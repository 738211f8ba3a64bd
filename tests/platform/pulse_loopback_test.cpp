#include "platform/pulse_loopback.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include "commands/system_audio/system_audio_state.hpp"
#include "platform/process_runner.hpp"
#include "support/audio_fixtures.hpp"
#include "support/click_capture.hpp"
#include "support/command_harness.hpp"
#include "support/find_program.hpp"
#include "support/wav_file.hpp"

namespace zelmar::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::CommandHarness;

// Needs the sound server that scripts/test.sh starts (a null sink as the default output).
// The tests need the sound server that scripts/with-services.sh starts; without one they fail.
class PulseLoopback : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = probe_sound_server(5s))
      FAIL() << "no PulseAudio/PipeWire server reachable (" << *why
             << "); run the test through scripts/with-services.sh, which starts one";
    h.state.system_audio = make_system_audio_state();
  }

  struct Stopped {
    std::string path;
    double peak = -1;
    double min_seconds = 0;  // what the file must hold at least, by the test's own clock
    double max_seconds = 0;
  };

  // Starts a capture through the commands, runs `during`, stops it.
  template <typename During>
  Stopped capture(During during) {
    const auto t0 = Clock::now();
    const Reply started = h.call("start_system_audio_capture");
    const auto t1 = Clock::now();
    EXPECT_TRUE(started.ok) << started.json;
    during();
    const auto t2 = Clock::now();
    const Reply stopped = h.call("stop_system_audio_capture");
    const auto t3 = Clock::now();
    EXPECT_TRUE(stopped.ok) << stopped.json;
    Stopped out;
    simdjson::dom::parser parser;
    simdjson::dom::element doc;
    if (!stopped.ok || parser.parse(stopped.json).get(doc) != simdjson::SUCCESS) return out;
    out.path = std::string(std::string_view(doc["path"]));
    out.peak = double(doc["peak"]);
    out.min_seconds = std::chrono::duration<double>(t2 - t1).count();
    out.max_seconds = std::chrono::duration<double>(t3 - t0).count();
    return out;
  }

  // Captures while paplay plays `sound` to the default output, to its end.
  Stopped capture_playing(const std::filesystem::path& sound,
                          std::vector<std::string> paplay_args = {}) {
    const auto paplay = testing::find_program("paplay");
    EXPECT_FALSE(paplay.empty()) << "paplay is needed to play into the default output";
    paplay_args.push_back(sound.string());
    return capture([&] {
      SystemProcessRunner runner;
      auto out = runner.run(paplay, paplay_args);
      ASSERT_TRUE(out && out->exit_code == 0) << (out ? out->stderr_bytes : out.error());
    });
  }

  CommandHarness h;
};

TEST_F(PulseLoopback, RecordsWhatPlaysAndSilenceWhenNothingDoes) {
  EXPECT_EQ(h.call("system_audio_support").json, R"({"supported":true,"reason":null})");

  // One second of a 440 Hz tone and a short silence after it, so the capture has received
  // the whole tone once paplay returns; played to the default output.
  const auto tone = h.root() / "tone.wav";
  ASSERT_TRUE(testing::make_tone(tone, 1.0, {"-af", "apad=pad_dur=0.3", "-ac", "2"}));
  auto played = capture_playing(tone);
  auto wav = testing::read_wav(played.path);
  ASSERT_TRUE(wav) << wav.error();
  EXPECT_EQ(wav->channels, 2);
  EXPECT_EQ(wav->sample_rate, 48000u);
  EXPECT_EQ(wav->bits_per_sample, 16);
  EXPECT_GE(wav->seconds(), played.min_seconds - 0.05);
  EXPECT_LE(wav->seconds(), played.max_seconds + 0.1);
  // The null sink passes the samples through at full volume. When a stream starts and ends
  // the server rewinds the sink and drops up to one fragment (40 ms) from its monitor;
  // everything else of the tone arrives.
  const auto source = testing::read_wav(tone);
  ASSERT_TRUE(source);
  EXPECT_NEAR(wav->peak(), source->peak(), 2);
  EXPECT_NEAR(played.peak, source->peak() / 32768.0, 0.001);
  auto loud_frames = [](const testing::WavFile& w) {
    std::size_t loud = 0;
    for (std::size_t i = 0; i < w.samples.size(); i += w.channels)
      loud += std::abs(w.samples[i]) > 64;
    return double(loud);
  };
  EXPECT_GE(loud_frames(*wav), loud_frames(*source) - 0.045 * 48000);
  EXPECT_LE(loud_frames(*wav), loud_frames(*source));

  auto quiet = capture([] { std::this_thread::sleep_for(500ms); });
  auto silent = testing::read_wav(quiet.path);
  ASSERT_TRUE(silent) << silent.error();
  EXPECT_EQ(quiet.peak, 0.0);
  EXPECT_EQ(silent->peak(), 0);
  EXPECT_GE(silent->seconds(), quiet.min_seconds - 0.05);
  EXPECT_LE(silent->seconds(), quiet.max_seconds + 0.1);
}

// A module of the sound server, loaded while the object lives; the default output and source
// are put back as they were when it goes.
class ServerModule {
 public:
  explicit ServerModule(std::vector<std::string> args) {
    pactl_ = testing::find_program("pactl");
    SystemProcessRunner runner;
    for (const char* which : {"get-default-sink", "get-default-source"}) {
      auto current = runner.run(pactl_, {which});
      defaults_.push_back(current && current->exit_code == 0
                              ? current->stdout_bytes.substr(0, current->stdout_bytes.find('\n'))
                              : std::string());
    }
    args.insert(args.begin(), "load-module");
    auto loaded = runner.run(pactl_, args);
    if (loaded && loaded->exit_code == 0)
      index_ = loaded->stdout_bytes.substr(0, loaded->stdout_bytes.find('\n'));
    else
      why_ = loaded ? loaded->stderr_bytes : loaded.error();
  }
  ~ServerModule() {
    SystemProcessRunner runner;
    if (!defaults_[0].empty()) (void)runner.run(pactl_, {"set-default-sink", defaults_[0]});
    if (!defaults_[1].empty()) (void)runner.run(pactl_, {"set-default-source", defaults_[1]});
    if (!index_.empty()) (void)runner.run(pactl_, {"unload-module", index_});
  }
  bool loaded() const { return !index_.empty(); }
  const std::string& index() const { return index_; }
  const std::string& why() const { return why_; }

 private:
  std::filesystem::path pactl_;
  std::vector<std::string> defaults_;
  std::string index_;
  std::string why_;
};

// An output device of its own in the given sample format, made the default while it lives.
class OutputDevice {
 public:
  explicit OutputDevice(const std::string& format, int channels = 2,
                        const std::string& channel_map = "")
      : module_(arguments(format, channels, channel_map)) {
    if (!module_.loaded()) return;
    SystemProcessRunner runner;
    auto made_default =
        runner.run(testing::find_program("pactl"), {"set-default-sink", name(format, channels)});
    ready_ = made_default && made_default->exit_code == 0;
  }
  bool ready() const { return ready_; }

 private:
  static std::string name(const std::string& format, int channels) {
    return "zelmar_" + format + "_" + std::to_string(channels);
  }
  static std::vector<std::string> arguments(const std::string& format, int channels,
                                            const std::string& channel_map) {
    std::vector<std::string> args{"module-null-sink", "sink_name=" + name(format, channels),
                                  "format=" + format, "rate=48000",
                                  "channels=" + std::to_string(channels)};
    if (!channel_map.empty()) args.push_back("channel_map=" + channel_map);
    return args;
  }

  ServerModule module_;
  bool ready_ = false;
};

TEST_F(PulseLoopback, RecordsFromOutputDevicesOfEverySampleFormat) {
  const auto tone = h.root() / "tone.wav";
  ASSERT_TRUE(testing::make_tone(tone, 0.5, {"-af", "apad=pad_dur=0.3", "-ac", "2"}));
  const auto source = testing::read_wav(tone);
  ASSERT_TRUE(source);
  // Formats whose samples the capture could not read as the device holds them.
  for (const std::string format : {"s24le", "u8", "s24-32le", "s32le"}) {
    SCOPED_TRACE(format);
    OutputDevice device(format);
    ASSERT_TRUE(device.ready()) << "could not make a " << format << " output device";
    auto played = capture_playing(tone);
    auto wav = testing::read_wav(played.path);
    ASSERT_TRUE(wav) << wav.error();
    EXPECT_EQ(wav->bits_per_sample, 16);
    EXPECT_GE(wav->seconds(), played.min_seconds - 0.05);
    // The tone arrives, within what 8-bit samples can tell apart.
    EXPECT_NEAR(played.peak, source->peak() / 32768.0, 0.01);
    EXPECT_NEAR(wav->peak(), source->peak(), 330);
  }
}

std::uint32_t channel_mask_of(const std::filesystem::path& wav) {
  const std::string bytes = testing::read_file(wav);
  // The extensible format block: its mask follows the 16 bytes of the plain block, the size
  // of the extension and the valid bits.
  if (bytes.size() < 44) return 0;
  std::uint32_t mask = 0;
  for (int i = 0; i < 4; ++i)
    mask |= std::uint32_t{static_cast<unsigned char>(bytes[40 + static_cast<std::size_t>(i)])}
            << (8 * i);
  return mask;
}

// The WAV mask's bit of the speaker that `channel` of a file with `mask` feeds.
int speaker_of(std::uint32_t mask, int channel) {
  for (int bit = 0; bit < 32; ++bit)
    if ((mask >> bit & 1u) && channel-- == 0) return bit;
  return -1;
}

// Output devices with more than two speakers list them in orders of their own; a tone on one
// speaker must land in the file's channel that the header names for that speaker.
TEST_F(PulseLoopback, EachSpeakerOfAWiderOutputLandsInTheChannelNamedForIt) {
  struct Case {
    const char* name;
    int channels;
    const char* sink_map;  // the order ALSA devices commonly report
    const char* pan;       // ffmpeg's layout (5.1: FL FR FC LFE BL BR) with one speaker sounding
    int speaker_bit;       // that speaker in the WAV channel mask
    std::uint32_t mask;
  };
  const Case cases[] = {
      {"5.1 centre", 6, "front-left,front-right,rear-left,rear-right,front-center,lfe",
       "pan=5.1|c2=c0", 2, 0x3F},
      {"5.1 back left", 6, "front-left,front-right,rear-left,rear-right,front-center,lfe",
       "pan=5.1|c4=c0", 4, 0x3F},
      // ffmpeg's pan spreads one back speaker of "quad" over both; 4c is relabelled instead.
      {"quad back right", 4, "front-left,front-right,rear-left,rear-right",
       "pan=4c|c3=c0,channelmap=map=0|1|2|3:channel_layout=quad", 5, 0x33},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OutputDevice device("float32le", c.channels, c.sink_map);
    ASSERT_TRUE(device.ready()) << "could not make the output device";
    const auto tone = h.root() / "speaker.wav";
    ASSERT_TRUE(testing::make_tone(tone, 0.5, {"-af", std::string(c.pan) + ",apad=pad_dur=0.3"}));
    auto played = capture_playing(tone);
    auto wav = testing::read_wav(played.path);
    ASSERT_TRUE(wav) << wav.error();
    ASSERT_EQ(wav->channels, c.channels);
    const std::uint32_t mask = channel_mask_of(played.path);
    EXPECT_EQ(mask, c.mask);
    std::vector<int> peaks(static_cast<std::size_t>(c.channels), 0);
    for (std::size_t i = 0; i < wav->samples.size(); ++i) {
      int& peak = peaks[i % peaks.size()];
      peak = std::max(peak, std::abs(int{wav->samples[i]}));
    }
    for (int channel = 0; channel < c.channels; ++channel) {
      const int peak = peaks[static_cast<std::size_t>(channel)];
      if (speaker_of(mask, channel) == c.speaker_bit)
        EXPECT_GT(peak, 1000) << "channel " << channel << " should carry the tone";
      else
        EXPECT_LT(peak, 64) << "channel " << channel << " should be silent; peaks "
                            << ::testing::PrintToString(peaks);
    }
  }
}

// Pro-audio profiles name their channels AUX0, AUX1, ...: speakers a WAV file has no name for.
// Each channel still comes through in its own place, and the file claims no speaker for it.
TEST_F(PulseLoopback, AuxiliaryChannelsAreRecordedEachInTheirOwnPlace) {
  for (const int channels : {4, 6, 8}) {
    SCOPED_TRACE(std::to_string(channels) + " aux channels");
    std::string map, pan = "pan=" + std::to_string(channels) + "c";
    for (int c = 0; c < channels; ++c) {
      map += (c ? ",aux" : "aux") + std::to_string(c);
      // A tone of its own loudness on each channel: (c + 1) / channels of the full tone.
      pan += "|c" + std::to_string(c) + "=" + std::to_string(double(c + 1) / channels) + "*c0";
    }
    OutputDevice device("float32le", channels, map);
    ASSERT_TRUE(device.ready()) << "could not make the output device";
    const auto mono = h.root() / "mono.wav";
    ASSERT_TRUE(testing::make_tone(mono, 0.5, {"-af", "apad=pad_dur=0.3"}));
    const auto tone = h.root() / "aux.wav";
    ASSERT_TRUE(testing::make_tone(tone, 0.5, {"-af", pan + ",apad=pad_dur=0.3"}));
    auto played = capture_playing(tone, {"--channel-map=" + map});
    auto wav = testing::read_wav(played.path);
    ASSERT_TRUE(wav) << wav.error();
    ASSERT_EQ(wav->channels, channels);
    EXPECT_EQ(wav->format_tag, 0xFFFE);
    EXPECT_EQ(channel_mask_of(played.path), 0u);
    const auto source = testing::read_wav(mono);
    ASSERT_TRUE(source);
    std::vector<int> peaks(static_cast<std::size_t>(channels), 0);
    for (std::size_t i = 0; i < wav->samples.size(); ++i) {
      int& peak = peaks[i % peaks.size()];
      peak = std::max(peak, std::abs(int{wav->samples[i]}));
    }
    for (int c = 0; c < channels; ++c)
      EXPECT_NEAR(peaks[static_cast<std::size_t>(c)], source->peak() * (c + 1) / channels, 3)
          << "channel " << c << "; peaks " << ::testing::PrintToString(peaks);
  }
}

// The meeting mix lines the track up by the capture's start time, so every click has to lie at
// that start plus its frame / rate, where the server delivered it (a plain recording of the
// same output tells when). One capture, its CPUs busy throughout: playback already running
// when it starts, the capturing process held 300 ms, then 15 s (longer than the server keeps
// audio for it: the clicks of the hold, and of the second after it while the capture reads back
// what the server kept, may be lost, no other).
TEST_F(PulseLoopback, EveryClickLiesWhereItWasDeliveredThroughHoldsOnBusyCpus) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitized build runs the same selection again: a shorter run there.
  const testing::ClickRun run{.length = 45s,
                              .lead = 3s,
                              .holds = {{.at = 8s, .length = 300ms}, {.at = 16s, .length = 15s}}};
#else
  const testing::ClickRun run{.length = 120s,
                              .lead = 3s,
                              .holds = {{.at = 30s, .length = 300ms}, {.at = 60s, .length = 15s}}};
#endif
  const auto clicks = testing::capture_clicks(run);
  ASSERT_EQ(clicks.error, "");
  std::printf("clicks %d, worst %.2f ms off, start %+.2f ms, slide %+.2f ms\n", clicks.played,
              clicks.worst_ms, clicks.start_ms, clicks.slide_ms);
  std::printf("%s\n", clicks.describe_off(5.0).c_str());
  // Before: frame 0 up to 620 ms off the start time; after a 15 s hold the rest of the capture
  // 14.8 s early (PipeWire) or the kept audio 1.3 s late (PulseAudio); under load a fill of
  // nothing and a follower running off by 100 ms.
  EXPECT_LE(clicks.worst_ms, 20.0) << clicks.describe();
  EXPECT_EQ(clicks.missing, std::vector<int>()) << clicks.describe();
  EXPECT_EQ(clicks.strays, std::vector<std::string>()) << clicks.describe();
  // A run in which the server stopped playing measures nothing.
  EXPECT_EQ(clicks.unheard, std::vector<int>()) << clicks.describe();
  EXPECT_EQ(clicks.one_channel, std::vector<std::string>()) << clicks.describe();
}

bool on_pipewire() {
  const auto pactl = testing::find_program("pactl");
  SystemProcessRunner runner;
  auto info = runner.run(pactl, {"info"});
  return info && info->stdout_bytes.find("on PipeWire") != std::string::npos;
}

// The system-audio track follows what the user hears: a headset's microphone that becomes the
// default source does not take the capture off the output, a switch of the output takes the
// capture along (the playback moved there as the server moves a call's), a stream that the
// server ends is taken up again, and a suspend in a pause of the call leaves both channels to
// carry what plays after it. Each case checks every
// click the server delivered (plain recordings held on each monitor tell which and when) and
// what the capture said of it.
TEST_F(PulseLoopback, TheTrackFollowsTheOutputTheUserHears) {
  using std::chrono::milliseconds;
  const bool pipewire = on_pipewire();
  // A microphone with a sound of its own where the server can make one (a 1 kHz sine); a silent
  // one on PipeWire, whose pulse server has no sine source.
  const std::vector<std::string> mic =
      pipewire
          ? std::vector<std::string>{"module-null-sink", "sink_name=zelmar_headset_mic",
                                     "media.class=Audio/Source/Virtual", "rate=48000", "channels=2"}
          : std::vector<std::string>{"module-sine-source", "source_name=zelmar_headset_mic",
                                     "rate=48000", "frequency=1000"};
  const std::vector<std::string> phones{"module-null-sink", "sink_name=zelmar_phones", "rate=48000",
                                        "channels=2"};
  const std::vector<std::string> mic_default{"set-default-source", "zelmar_headset_mic"};
  // A second output: none, there beside the first, or the default one from the start.
  enum class Phones { None, Present, Default };
  struct Case {
    const char* name;
    Phones phones;
    testing::ClickRun run;
    // What the capture says on the diagnostic stream of a new stream it took: how often at
    // least and at most, and what.
    int least_lines;
    int most_lines;
    const char* says;
  };
  // The first click plays 2 s after the first player starts, then one every second; each step
  // falls between two clicks.
  const Case cases[] = {
      {"a headset's microphone becomes the default source",
       Phones::None,
       {.length = 14s, .lead = 1s, .steps = {{.at = milliseconds(7500), .pactl = {mic_default}}}},
       0,
       0,
       "goes on from"},
      {"the default output switches while a microphone is the default source",
       Phones::Present,
       {.length = 14s,
        .lead = 1s,
        .steps = {{.at = milliseconds(7500),
                   .pactl = {{"set-default-sink", "zelmar_phones"}},
                   .move_playback_to = "zelmar_phones"}},
        .monitors = {"zelmar_null.monitor", "zelmar_phones.monitor"}},
       1,
       1,
       "The default output is now zelmar_phones"},
      {"the output in use is removed",
       Phones::Default,
       {.length = 14s,
        .lead = 1s,
        .steps = {{.at = milliseconds(7500),
                   .pactl = {{"unload-module", "{phones}"}},
                   .move_playback_to = "zelmar_null"}},
        .monitors = {"zelmar_null.monitor", "zelmar_phones.monitor"}},
       1,
       1,
       "The default output is now zelmar_null"},
      {"the output is suspended in a pause, then plays again",
       Phones::None,
       {.playbacks = {{.at = 0s, .first = 0, .count = 5}, {.at = 10s, .first = 5, .count = 8}},
        .lead = 1s,
        .steps = {{.at = milliseconds(8500), .pactl = {{"suspend-sink", "zelmar_null", "1"}}},
                  {.at = milliseconds(9500), .pactl = {{"suspend-sink", "zelmar_null", "0"}}}}},
       0,
       1,
       "came back from a suspend"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerModule headset(mic);
    ASSERT_TRUE(headset.loaded()) << headset.why();
    std::optional<ServerModule> output;
    testing::ClickRun run = c.run;
    if (c.phones != Phones::None) {
      output.emplace(phones);
      ASSERT_TRUE(output->loaded()) << output->why();
      // The output changes with the microphone already the default source. PipeWire's session
      // manager may take a new output for the default for a moment: the default is set, and the
      // run waits until the server says so.
      const std::string first_output =
          c.phones == Phones::Default ? "zelmar_phones" : "zelmar_null";
      const auto pactl = testing::find_program("pactl");
      SystemProcessRunner runner;
      for (const auto& args : {mic_default, {"set-default-sink", first_output}}) {
        auto done = runner.run(pactl, args);
        ASSERT_TRUE(done && done->exit_code == 0);
      }
      const auto deadline = Clock::now() + 5s;
      for (;;) {
        auto current = runner.run(pactl, {"get-default-sink"});
        if (current && current->stdout_bytes.starts_with(first_output + "\n")) break;
        ASSERT_LT(Clock::now(), deadline) << "the default output did not become " << first_output;
        std::this_thread::sleep_for(50ms);
      }
      for (auto& step : run.steps)
        for (auto& args : step.pactl)
          std::replace(args.begin(), args.end(), std::string("{phones}"), output->index());
    }
    const auto clicks = testing::capture_clicks(run);
    EXPECT_EQ(clicks.error, "");
    if (!clicks.error.empty()) continue;
    std::printf("%s: clicks %d, worst %.2f ms off\n%s\n", c.name, clicks.played, clicks.worst_ms,
                clicks.describe_off(5.0).c_str());
    for (const auto& line : clicks.diagnostics) std::printf("  %s\n", line.c_str());
    EXPECT_EQ(clicks.unheard, std::vector<int>()) << clicks.describe();
    // Every click is in the track, on both channels, and nothing else: neither the microphone's
    // sound nor a click twice.
    EXPECT_EQ(clicks.missing, std::vector<int>()) << clicks.describe();
    EXPECT_EQ(clicks.strays, std::vector<std::string>()) << clicks.describe();
    EXPECT_EQ(clicks.one_channel, std::vector<std::string>()) << clicks.describe();
    EXPECT_LT(clicks.between_clicks_peak, 64) << clicks.describe();
    // Said once when the capture took a new stream, and never otherwise.
    const int lines = clicks.lines_with("goes on from");
    EXPECT_GE(lines, c.least_lines) << clicks.describe();
    EXPECT_LE(lines, c.most_lines) << clicks.describe();
    EXPECT_EQ(clicks.lines_with(c.says), lines) << clicks.describe();
    // Every click where the server delivered it: before the event, as in any capture; after it,
    // once the placement has measured the gap between the two streams from their times.
    ASSERT_FALSE(clicks.steps_s.empty());
    double before = 0, after = 0;
    for (const auto& click : clicks.clicks) {
      if (!click.error_ms) continue;
      double& worst = click.delivered_s < clicks.steps_s.front() ? before : after;
      worst = std::max(worst, std::abs(*click.error_ms));
    }
    EXPECT_LE(before, 20.0) << "before the event; " << clicks.describe();
    EXPECT_LE(after, 20.0) << "after the event; " << clicks.describe();
  }
}

TEST(PulseLoopbackWithoutServer, SupportSaysWhyAndStartFailsAtTheConnection) {
  CommandHarness h;
  testing::ScopedEnv no_server("PULSE_SERVER", std::string("unix:/nonexistent/zelmar-no-server"));
  h.state.system_audio = make_system_audio_state();
  EXPECT_EQ(
      h.call("system_audio_support").json,
      R"j({"supported":false,"reason":"No sound server (PulseAudio or PipeWire) is reachable: Connection refused (pulse error 6)"})j");
  EXPECT_EQ(
      h.call("start_system_audio_capture").json,
      R"j({"message":"Could not connect to the sound server: Connection refused (pulse error 6)","type":"TranscriptionError"})j");
  // Nothing was created for a capture that never reached the device.
  EXPECT_TRUE(std::filesystem::is_empty(h.tmp()));
}

}  // namespace
}  // namespace zelmar::platform

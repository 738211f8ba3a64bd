// CPU cost of a system-audio capture while something plays: a tone is played into the default
// output for the whole run while the capture records its monitor. Needs a PulseAudio or
// PipeWire server (scripts/test.sh starts one; see README). ZELMAR_BENCH_SECONDS shortens the
// run (default 60 s). BM_ClicksThroughAHeldCapture: how far a ten-minute capture slides (below).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "commands/system_audio/capture_control.hpp"
#include "platform/process_runner.hpp"
#include "platform/pulse_loopback.hpp"
#include "support/audio_fixtures.hpp"
#include "support/click_capture.hpp"
#include "support/find_program.hpp"
#include "support/temp_dir.hpp"
#include "support/wav_file.hpp"

namespace {

using namespace zelmar;

double process_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::set<std::string> thread_ids() {
  std::set<std::string> ids;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
    ids.insert(e.path().filename().string());
  return ids;
}

// Time the thread spent on a CPU, from the scheduler's own account (nanoseconds).
double thread_cpu_seconds(const std::string& tid) {
  std::ifstream in("/proc/self/task/" + tid + "/schedstat");
  double ns = 0;
  in >> ns;
  return ns / 1e9;
}

double run_seconds() {
  const char* text = std::getenv("ZELMAR_BENCH_SECONDS");
  const double seconds = text ? std::atof(text) : 60.0;
  return seconds > 0 ? seconds : 60.0;
}

void BM_CaptureWhileAToneIsPlaying(benchmark::State& state) {
  if (auto why = platform::probe_sound_server(std::chrono::seconds(5))) {
    state.SkipWithError(("no sound server reachable: " + *why).c_str());
    return;
  }
  const auto paplay = zelmar::testing::find_program("paplay");
  if (paplay.empty()) {
    state.SkipWithError("paplay is needed to play the tone");
    return;
  }
  const double seconds = run_seconds();
  zelmar::testing::TempDir dir;
  // A little longer than the capture, so the tone plays throughout.
  const auto tone = dir / "tone.wav";
  if (!zelmar::testing::make_tone(tone, seconds + 3, {"-ac", "2"})) {
    state.SkipWithError("ffmpeg could not make the tone");
    return;
  }

  system_audio::CaptureBackend backend;
  backend.make_device = platform::make_pulse_loopback_device;
  backend.clock = std::make_shared<platform::SystemClock>();

  for (auto _ : state) {
    std::thread player([&] { (void)platform::SystemProcessRunner().run(paplay, {tone.string()}); });
    // Let the stream reach the sink before measuring.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto threads_before = thread_ids();
    const double process_before = process_cpu_seconds();
    const auto wall_before = std::chrono::steady_clock::now();
    auto capture = system_audio::start_loopback_capture(dir / "capture.wav", backend);
    if (!capture) {
      state.SkipWithError(capture.error().c_str());
      player.join();
      return;
    }
    // The capture thread is the one thread that the start added.
    std::string capture_tid;
    for (const auto& tid : thread_ids())
      if (!threads_before.contains(tid)) capture_tid = tid;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double thread_cpu = capture_tid.empty() ? 0.0 : thread_cpu_seconds(capture_tid);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
    auto done = system_audio::stop_loopback_capture(std::move(*capture), std::chrono::seconds(10));
    const double process_cpu = process_cpu_seconds() - process_before;
    player.join();
    if (!done) {
      state.SkipWithError(done.error().c_str());
      return;
    }
    auto wav = zelmar::testing::read_wav(dir / "capture.wav");
    state.counters["thread_cpu_percent"] = 100.0 * thread_cpu / wall;
    state.counters["process_cpu_percent"] = 100.0 * process_cpu / wall;
    state.counters["captured_seconds"] = wav ? wav->seconds() : 0.0;
    state.counters["peak"] = done->peak;
    std::printf(
        "capture of %.1f s at 48 kHz stereo while a tone played: capture thread %.3f s CPU = "
        "%.3f %% of one core (whole process %.3f %%)\n",
        wall, thread_cpu, 100.0 * thread_cpu / wall, 100.0 * process_cpu / wall);
  }
}

BENCHMARK(BM_CaptureWhileAToneIsPlaying)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The sound server's name as pactl tells it ("PulseAudio (on PipeWire 0.3.65)" for PipeWire's).
std::string server_name() {
  const auto pactl = zelmar::testing::find_program("pactl");
  if (pactl.empty()) return "unknown";
  auto info = platform::SystemProcessRunner().run(pactl, {"info"});
  if (!info) return "unknown";
  const std::string& text = info->stdout_bytes;
  const auto at = text.find("Server Name: ");
  if (at == std::string::npos) return "unknown";
  const auto from = at + 13;
  return text.substr(from, text.find('\n', from) - from);
}

// How far a long capture lies from where the server delivered its audio: a click every second
// for ten minutes (ZELMAR_CLICK_SECONDS), playing from 3 s before the capture starts, the
// capturing process held 300 ms at 60 s and its CPUs busy. Run it once under each server:
// scripts/with-services.sh build/bin/system_audio_capture_bench --benchmark_filter=Clicks, and
// the same through scripts/with-pipewire.sh.
void BM_ClicksThroughAHeldCapture(benchmark::State& state) {
  if (auto why = platform::probe_sound_server(std::chrono::seconds(5))) {
    state.SkipWithError(("no sound server reachable: " + *why).c_str());
    return;
  }
  const char* text = std::getenv("ZELMAR_CLICK_SECONDS");
  const long seconds = text && std::atol(text) > 60 ? std::atol(text) : 600;
  const std::string server = server_name();
  for (auto _ : state) {
    const auto run = zelmar::testing::capture_clicks(
        {.length = std::chrono::seconds(seconds),
         .lead = std::chrono::seconds(3),
         .holds = {{.at = std::chrono::seconds(60), .length = std::chrono::milliseconds(300)}}});
    if (!run.error.empty()) {
      state.SkipWithError(run.error.c_str());
      return;
    }
    state.counters["worst_ms"] = run.worst_ms;
    state.counters["start_ms"] = run.start_ms;
    state.counters["slide_ms"] = run.slide_ms;
    std::printf(
        "%s: %d clicks over %ld s, held 300 ms at 60 s on busy CPUs: worst %.2f ms off where "
        "the server delivered them, start %+.2f ms, slide %+.2f ms; %zu missing, %zu stray\n",
        server.c_str(), run.played, seconds, run.worst_ms, run.start_ms, run.slide_ms,
        run.missing.size(), run.strays.size());
    std::printf("%s\n", run.describe_off(5.0).c_str());
  }
}

BENCHMARK(BM_ClicksThroughAHeldCapture)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// Figures for the transcription pipeline, against the loopback cloud stand-in:
//   BM_PipelineOverhead: a ~200 MB WAV cut into parts and uploaded; wall time of the whole call
//     against the time spent in ffmpeg runs alone (the rest is the pipeline's own overhead,
//     uploads included).
//   BM_UploadOnePart: one 24 MB part uploaded; throughput in MB/s.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "app/app_handle.hpp"
#include "commands/transcription/transcribe.hpp"
#include "modules/transcription/zelmar_cloud.hpp"
#include "support/audio_fixtures.hpp"
#include "support/cloud_standin.hpp"
#include "support/recording_event_sink.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace zelmar;
using Clock = std::chrono::steady_clock;

// The real sidecar, with the time spent in each run added up.
class TimedSidecar : public platform::ProcessRunner {
 public:
  std::expected<std::filesystem::path, std::string> resolve_sidecar(
      const std::string& program) override {
    return real_.resolve_sidecar(program);
  }
  std::expected<platform::ProcessOutput, std::string> run(
      const std::filesystem::path& program, const std::vector<std::string>& args) override {
    const auto start = Clock::now();
    auto out = real_.run(program, args);
    spent += Clock::now() - start;
    ++runs;
    return out;
  }

  Clock::duration spent{};
  int runs = 0;

 private:
  platform::SystemProcessRunner real_;
};

void fail(benchmark::State& state, const std::string& why) { state.SkipWithError(why.c_str()); }

void BM_PipelineOverhead(benchmark::State& state) {
  zelmar::testing::TempDir dir;
  // 48 kHz stereo 16-bit is 192,000 bytes a second: 1040 s make about 200 MB.
  const auto input = dir / "meeting.wav";
  if (!zelmar::testing::make_tone(input, 1040, {"-ac", "2", "-c:a", "pcm_s16le"}))
    return fail(state, "could not generate the input");
  zelmar::testing::CloudStandin standin;
  if (!standin.start()) return fail(state, "stand-in did not start");
  standin.keep_data(false);

  // The loopback transfer rate, measured first, lets the figures tell the uploads apart from
  // the rest of the pipeline's own work.
  double upload_s_per_byte = 0;
  {
    const auto probe_part = dir / "probe_chunk_1.wav";
    const std::size_t bytes = 24'000'000;
    zelmar::testing::write_file(probe_part, std::string(bytes, '\x5a'));
    transcription::ZelmarCloudTranscriber t("key", "m", standin.base_url() + "/v1", std::nullopt);
    if (!t.transcribe(probe_part.string())) return fail(state, "probe upload failed");
    const auto start = Clock::now();
    for (int i = 0; i < 3; ++i)
      if (!t.transcribe(probe_part.string())) return fail(state, "probe upload failed");
    upload_s_per_byte = std::chrono::duration<double>(Clock::now() - start).count() / (3.0 * bytes);
    std::filesystem::remove(probe_part);
  }

  const commands::TranscribeRequest request{
      "zelmar-cloud", "transcribing", "key", input.string(), 24, standin.base_url() + "/v1",
      std::nullopt};
  double total_s = 0, ffmpeg_s = 0;
  std::size_t parts = 0;
  for (auto _ : state) {
    standin.reset();
    TimedSidecar sidecar;
    zelmar::testing::RecordingEventSink events;
    AppHandle app = system_app_handle(sidecar, events);
    const auto start = Clock::now();
    auto result = commands::run_transcription(app, request);
    const auto wall = Clock::now() - start;
    if (!result) return fail(state, error_display(result.error()));
    total_s += std::chrono::duration<double>(wall).count();
    ffmpeg_s += std::chrono::duration<double>(sidecar.spent).count();
    parts = standin.request_count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["input_MB"] = static_cast<double>(std::filesystem::file_size(input)) / 1e6;
  state.counters["parts"] = static_cast<double>(parts);
  state.counters["total_s"] = total_s / n;
  state.counters["ffmpeg_s"] = ffmpeg_s / n;
  state.counters["overhead_pct"] = 100.0 * (total_s - ffmpeg_s) / total_s;
  // What is left once the transfer of the parts' bytes at the measured rate is taken out too.
  const double upload_s =
      upload_s_per_byte * static_cast<double>(std::filesystem::file_size(input)) * n;
  state.counters["upload_s_est"] = upload_s / n;
  state.counters["overhead_excl_upload_pct"] = 100.0 * (total_s - ffmpeg_s - upload_s) / total_s;
}
BENCHMARK(BM_PipelineOverhead)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UploadOnePart(benchmark::State& state) {
  zelmar::testing::TempDir dir;
  const auto part = dir / "meeting_chunk_1.wav";
  const std::size_t bytes = 24'000'000;
  zelmar::testing::write_file(part, std::string(bytes, '\x5a'));
  zelmar::testing::CloudStandin standin;
  if (!standin.start()) return fail(state, "stand-in did not start");
  standin.keep_data(false);
  transcription::ZelmarCloudTranscriber transcriber("key", "transcribing",
                                                    standin.base_url() + "/v1", std::nullopt);
  for (auto _ : state) {
    standin.reset();
    auto result = transcriber.transcribe(part.string());
    if (!result) return fail(state, error_display(result.error()));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_UploadOnePart)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

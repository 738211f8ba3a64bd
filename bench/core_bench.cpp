// Figures for the command paths that move the most data: a 40 MB recording through the
// dispatcher, and a listing of 10,000 history entries.
#include <benchmark/benchmark.h>

#include "commands/history/history.hpp"
#include "support/command_harness.hpp"

namespace {

using zelmar::testing::CommandHarness;
using zelmar::testing::random_base64;

void BM_SaveTempAudio40MB(benchmark::State& state) {
  CommandHarness h;
  // 40 MB of argument text, as the page sends a ~30 MB recording.
  const std::string args =
      "{\"audioBase64\":\"" + random_base64(30'000'000) + "\",\"extension\":\"webm\"}";
  for (auto _ : state) {
    // The bridge hands over its own string, with room for the parser's padding.
    state.PauseTiming();
    std::string copy;
    copy.reserve(args.size() + 64);
    copy = args;
    state.ResumeTiming();
    auto reply = h.dispatcher.call("save_temp_audio", std::move(copy));
    if (!reply.ok) state.SkipWithError(reply.json.c_str());
    state.PauseTiming();
    for (auto& e : std::filesystem::directory_iterator(h.tmp())) std::filesystem::remove(e);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * args.size()));
}
BENCHMARK(BM_SaveTempAudio40MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ListHistory10k(benchmark::State& state) {
  CommandHarness h;
  const std::string text(1800, 'w');
  for (int i = 0; i < 10000; ++i) {
    const auto r = zelmar::commands::save_history_entry(
        h.app, {"20261216" + std::to_string(100000 + i) + "_id", "2026-12-16T10:00:00Z", "mic",
                "style", "Style", text, "summary"});
    if (!r) state.SkipWithError("save failed");
  }
  for (auto _ : state) {
    auto reply = h.dispatcher.call("list_history", "{}");
    benchmark::DoNotOptimize(reply.json.data());
  }
}
BENCHMARK(BM_ListHistory10k)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

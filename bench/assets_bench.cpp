// Serving the embedded page: every request decompresses its asset afresh, and page documents
// also get the policy put in. Figures per request.
#include <benchmark/benchmark.h>

#include "lib/assets.hpp"

namespace {

std::string key_ending(std::string_view extension) {
  for (const auto& asset : zelmar::assets::EmbeddedAssetTable::builtin().assets()) {
    if (asset.key.ends_with(extension)) return std::string(asset.key);
  }
  return "/";
}

void serve_path(benchmark::State& state, const std::string& path) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto asset = zelmar::assets::load(path);
    benchmark::DoNotOptimize(asset);
    bytes += asset ? asset->body.size() : 0;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_ServePageDocument(benchmark::State& state) { serve_path(state, "/"); }
void BM_ServeScript(benchmark::State& state) { serve_path(state, key_ending(".js")); }
void BM_ServeStyleSheet(benchmark::State& state) { serve_path(state, key_ending(".css")); }

BENCHMARK(BM_ServePageDocument);
BENCHMARK(BM_ServeScript);
BENCHMARK(BM_ServeStyleSheet);

}  // namespace

BENCHMARK_MAIN();

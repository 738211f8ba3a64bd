// Figures for the account API's status record, which the page asks for every few minutes.
#include <benchmark/benchmark.h>

#include <string>

#include "cloud/records.hpp"

namespace {

// The adjacent literals join into one unbroken JSON object, and its length is the byte count
// behind the read throughput.
const std::string kMe =
    R"({"install_id":"inst-0001","spend_display_eur":1.25,"max_display_eur":10.0,)"
    R"("balance_display_eur":8.75,"currency":"eur","markup_multiplier":1.0,)"
    R"("default_model":"claude-opus-4-6","low_balance":false,"out_of_credit":false})";

void BM_ReadMeResponse(benchmark::State& state) {
  for (auto _ : state) {
    auto me = zelmar::cloud::read_record<zelmar::cloud::MeResponse>(kMe);
    benchmark::DoNotOptimize(me);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kMe.size()));
}
BENCHMARK(BM_ReadMeResponse);

void BM_WriteMeResponse(benchmark::State& state) {
  // Parsed once before the loop, so the timing covers writing alone; value() throws if kMe stops
  // parsing, so a failed record is not measured.
  const auto me = zelmar::cloud::read_record<zelmar::cloud::MeResponse>(kMe).value();
  for (auto _ : state) benchmark::DoNotOptimize(zelmar::cloud::write_record(me));
}
BENCHMARK(BM_WriteMeResponse);

}  // namespace

BENCHMARK_MAIN();

// Figures for reading the account API's replies: the status record as the page asks for it every
// few minutes, and the text decoding every reply body goes through.
#include <benchmark/benchmark.h>

#include <string>

#include "cloud/records.hpp"
#include "cloud/reply_text.hpp"

namespace {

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
  const auto me = zelmar::cloud::read_record<zelmar::cloud::MeResponse>(kMe).value();
  for (auto _ : state) benchmark::DoNotOptimize(zelmar::cloud::write_record(me));
}
BENCHMARK(BM_WriteMeResponse);

// A large error page: mostly ASCII with some multi-byte text and a few stray bytes.
void BM_ReplyText(benchmark::State& state) {
  std::string body;
  while (body.size() < static_cast<std::size_t>(state.range(0)))
    body +=
        "<p>Service unavailable \xE2\x80\x94 r\xC3\xA9"
        "essayez plus tard \xff</p>\n";
  for (auto _ : state) benchmark::DoNotOptimize(zelmar::cloud::reply_text(body));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ReplyText)->Arg(4 << 10)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();

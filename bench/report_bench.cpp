// What a report costs on this side of the wire: building the request body around a long
// transcript, and reading the model's long reply back.
#include <benchmark/benchmark.h>

#include <string>

#include "json/writer.hpp"
#include "modules/llm/chat_request.hpp"
#include "modules/llm/zelmar_cloud.hpp"
#include "text/unicode_case.hpp"

namespace {

using zelmar::llm::CloudLlmProvider;

// About an hour of speech: ~60,000 words with accents, quotes and line breaks to escape.
std::string transcript(std::size_t bytes) {
  const std::string line = "Ze zei: \"de patiënt voelt zich beter\" en daarna — na een pauze —\n";
  std::string text;
  while (text.size() < bytes) text += line;
  return text;
}

void BM_GenerateRequestBody(benchmark::State& state) {
  CloudLlmProvider p;
  p.model = "claude-opus-4-6";
  p.max_tokens = 16384;
  p.temperature = 0.4F;
  const std::string user = transcript(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(generate_request_body(p, "Summarise.", user));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_GenerateRequestBody)->Arg(4 << 10)->Arg(400 << 10)->Arg(4 << 20);

void BM_ReadGenerateReply(benchmark::State& state) {
  const std::string content = transcript(static_cast<std::size_t>(state.range(0)));
  const std::string body = R"({"id":"x","choices":[{"index":0,"message":{"role":"assistant",)"
                           R"("reasoning_content":"Short reasoning.","content":)" +
                           zelmar::json::quote(content) + R"(},"finish_reason":"stop"}]})";
  for (auto _ : state) benchmark::DoNotOptimize(zelmar::llm::read_generate_reply(200, body));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(body.size()));
}
BENCHMARK(BM_ReadGenerateReply)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20);

void BM_LowerCaseProviderId(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(zelmar::text::to_lower("Zelmar-Cloud"));
}
BENCHMARK(BM_LowerCaseProviderId);

}  // namespace

BENCHMARK_MAIN();

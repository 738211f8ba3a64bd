// Figures for decoding a cloud reply body: a transcript-sized JSON reply read as UTF-8 with no
// label, with a wrong Latin-1 label (checked and kept as UTF-8), and a real Latin-1 body.
#include <benchmark/benchmark.h>

#include <string>

#include "text/charset.hpp"

namespace {

std::string transcript_json(bool latin1) {
  const std::string word = latin1 ? "Gr\xFC\xDF"
                                    "e Fran\xE7oise, "
                                  : "Gr\xC3\xBC\xC3\x9F"
                                    "e Fran\xC3\xA7oise, ";
  std::string body = "{\"text\":\"";
  while (body.size() < (1 << 20)) body += word;
  return body + "\"}";
}

void decode(benchmark::State& state, const std::string& body, const char* content_type) {
  for (auto _ : state) benchmark::DoNotOptimize(zelmar::text::reply_text(body, content_type));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

void BM_Utf8JsonUnlabelled(benchmark::State& state) {
  decode(state, transcript_json(false), "application/json");
}
BENCHMARK(BM_Utf8JsonUnlabelled);

void BM_Utf8JsonLabelledLatin1(benchmark::State& state) {
  decode(state, transcript_json(false), "application/json; charset=ISO-8859-1");
}
BENCHMARK(BM_Utf8JsonLabelledLatin1);

void BM_Latin1Json(benchmark::State& state) {
  decode(state, transcript_json(true), "application/json; charset=ISO-8859-1");
}
BENCHMARK(BM_Latin1Json);

}  // namespace

BENCHMARK_MAIN();

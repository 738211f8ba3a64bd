// Figures for writing a recording while it records: what one append of a 1 s Opus piece costs
// on the native side, through the command path the page uses and in the append alone, and
// what the flush to disk adds once every 10 s.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include "commands/transcription/temp_audio.hpp"
#include "json/writer.hpp"
#include "support/command_harness.hpp"
#include "support/scripted_loopback.hpp"

namespace {

using zelmar::testing::CommandHarness;
using zelmar::testing::FakeClock;
using zelmar::testing::random_base64;

// An hour of pieces, then the file starts again, so a long run does not fill the disk.
constexpr std::int64_t kPiecesPerHour = 3600;

void empty_file(benchmark::State& state, const std::string& path, std::int64_t piece) {
  if (piece % kPiecesPerHour != kPiecesPerHour - 1) return;
  state.PauseTiming();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd >= 0) {
    (void)::ftruncate(fd, 0);
    ::close(fd);
  }
  state.ResumeTiming();
}

// The whole native path of one piece: the bridge's JSON arguments, the dispatcher's task, the
// path guard, base64 and the write (the flush falls due once every 10 s of wall time, so hardly
// ever inside a run).
void BM_AppendPieceCommand(benchmark::State& state) {
  CommandHarness h;
  const auto created = h.call("create_temp_recording", R"({"extension":"webm"})");
  simdjson::dom::parser p;
  const std::string path(p.parse(created.json).get_string().value());
  const std::string args = "{\"path\":" + zelmar::json::quote(path) + ",\"audioBase64\":\"" +
                           random_base64(static_cast<std::size_t>(state.range(0))) + "\"}";
  std::int64_t piece = 0;
  for (auto _ : state) {
    auto reply = h.dispatcher.call("append_temp_audio", args);
    if (!reply.ok) state.SkipWithError(reply.json.c_str());
    empty_file(state, path, piece++);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AppendPieceCommand)
    ->Arg(4096)
    ->Arg(8192)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// The append alone, with the 10 s clock moved by hand: `flush_every` pieces make one flush, so
// 10 is a 1 s piece with the 10 s flush, and 1 the cost of a flush on every piece.
void BM_AppendPiece(benchmark::State& state) {
  CommandHarness h;
  FakeClock clock;
  auto path =
      zelmar::commands::create_temp_recording(h.state.recordings, "webm", std::nullopt, clock);
  if (!path) {
    state.SkipWithError(path.error().message.c_str());
    return;
  }
  const std::string piece_text = random_base64(static_cast<std::size_t>(state.range(0)));
  const std::int64_t flush_every = state.range(1);
  std::int64_t piece = 0;
  for (auto _ : state) {
    ++piece;
    if (flush_every > 0) clock.set_elapsed(std::chrono::seconds(piece * 10 / flush_every));
    auto r = zelmar::commands::append_temp_audio(h.state.recordings, *path, piece_text, clock);
    if (!r) state.SkipWithError(r.error().message.c_str());
    empty_file(state, *path, piece);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AppendPiece)
    ->ArgNames({"bytes", "flush_every"})
    ->Args({4096, 0})
    ->Args({8192, 0})
    ->Args({8192, 10})
    ->Args({8192, 1})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

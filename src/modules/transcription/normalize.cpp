#include "modules/transcription/normalize.hpp"

#include <fmt/format.h>

#include "modules/transcription/ffmpeg_output.hpp"

namespace zelmar::transcription {

std::expected<void, std::string> run_ffmpeg(const AppHandle& app,
                                            const std::vector<std::string>& args) {
  auto program = app.sidecar().resolve_sidecar("ffmpeg");
  if (!program)
    return std::unexpected(fmt::format("Couldn't locate bundled ffmpeg: {}", program.error()));
  auto output = app.sidecar().run(*program, args);
  if (!output) return std::unexpected(fmt::format("Failed to run ffmpeg: {}", output.error()));
  if (output->exit_code == 0) return {};
  return std::unexpected(fmt::format("ffmpeg exit {}: {}", exit_code_text(output->exit_code),
                                     error_tail_newest_first(output->stderr_bytes)));
}

}  // namespace zelmar::transcription

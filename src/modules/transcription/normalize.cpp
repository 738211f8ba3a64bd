/*
 * Prepares audio for upload by driving the bundled ffmpeg. normalize_audio picks a route from the
 * input's extension: pass through, repackage or convert. Both copying routes go through
 * run_ffmpeg_to, which wraps run_ffmpeg with an output that takes its final name only after
 * success. Errors travel up as text, except that a failed WebM repackaging leads on to the WAV
 * conversion.
 */
#include "modules/transcription/normalize.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "modules/transcription/ffmpeg_output.hpp"
#include "util/path_name.hpp"
#include "util/recording_names.hpp"
#include "util/temp_files.hpp"
#include "util/unfinished_file.hpp"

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

std::expected<std::filesystem::path, std::string> run_ffmpeg_to(const AppHandle& app,
                                                                std::vector<std::string> args,
                                                                const std::string& final_name,
                                                                std::error_code* unflushed) {
  auto output = util::UnfinishedFile::create(final_name);
  if (!output) return std::unexpected(output.error());
  // ffmpeg applies options to the next file named, so the output path comes last, after the
  // caller's input and codec options. "-y" overwrites an existing file instead of asking.
  args.push_back("-y");
  args.push_back(output->path().string());
  if (auto ran = run_ffmpeg(app, args); !ran) return std::unexpected(ran.error());
  if (auto finished = output->finish(); !finished) return std::unexpected(finished.error());
  // Read only after finish(), because the flush follows the rename. It is handed out beside the
  // path and does not fail the call.
  if (unflushed) *unflushed = output->folder_flush_error();
  return output->final_path();
}

std::expected<AudioToUpload, std::string> normalize_audio(const AppHandle& app,
                                                          const std::string& input) {
  static constexpr std::array<std::string_view, 6> kUploadAsIs = {"opus", "flac", "ogg",
                                                                  "oga",  "wav",  "mp3"};
  const util::SourceName source = util::source_name(input);
  // ASCII lower-casing suffices: no other character lower-cases into these ASCII names.
  std::string extension = source.extension.value_or("");
  // The unsigned char parameter matters: std::tolower is undefined for the negative values that
  // non-ASCII bytes take where char is signed.
  std::ranges::transform(extension, extension.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // "Talk.MP3" becomes "mp3" and matches; is_copy stays false, so the caller does not remove the
  // user's own file.
  if (std::ranges::find(kUploadAsIs, extension) != kUploadAsIs.end())
    return AudioToUpload{input, false};

  if (extension == "webm") {
    auto name = util::fresh_derived_name(util::kNormalisedOggSuffix);
    if (!name) return std::unexpected(name.error());
    // The error is dropped here and control falls through to the conversion, which starts again
    // from the input under a new name.
    if (auto ogg = run_ffmpeg_to(app, {"-i", input, "-c", "copy"}, *name))
      return AudioToUpload{*ogg, true};
  }
  auto name = util::fresh_derived_name(util::kNormalisedWavSuffix);
  if (!name) return std::unexpected(name.error());
  auto wav =
      run_ffmpeg_to(app, {"-i", input, "-ar", "16000", "-ac", "1", "-c:a", "pcm_s16le"}, *name);
  if (!wav) return std::unexpected(wav.error());
  return AudioToUpload{*wav, true};
}

}  // namespace zelmar::transcription

/*
 * Transcribes one audio file through the cloud provider, whole or in parts depending on its size.
 * The command handler builds a request, run_transcription normalizes the file and measures the
 * outcome, and a file over the limit is cut, sent part by part and merged into one result with
 * continuous times. Temporary files belong to scope guards, so they last as long as the provider
 * reads them and go on success and failure alike. Progress events are sent only on the path that
 * works in parts.
 */
#include "commands/transcription/transcribe.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "modules/cloud_provider_check.hpp"
#include "modules/transcription/chunker.hpp"
#include "modules/transcription/normalize.hpp"
#include "modules/transcription/zelmar_cloud.hpp"
#include "text/unicode.hpp"
#include "util/diagnostic.hpp"

namespace zelmar::commands {

namespace {

namespace tx = transcription;

// Removes the files it holds when the call ends, on every path out of it.
class FilesToRemove {
 public:
  explicit FilesToRemove(std::vector<std::filesystem::path> files) : files_(std::move(files)) {}
  ~FilesToRemove() { tx::remove_chunk_files(files_); }
  // Two holders of one list would both remove its files, the first while the other may still be
  // using them.
  FilesToRemove(const FilesToRemove&) = delete;
  FilesToRemove& operator=(const FilesToRemove&) = delete;

  const std::vector<std::filesystem::path>& files() const { return files_; }

 private:
  std::vector<std::filesystem::path> files_;
};

// The request is const, so its strings are copied and one request can build a provider for each
// part. Mind the order: the key comes before the model here, the reverse of how the request is
// filled, and a swap of two strings would still compile.
Result<std::unique_ptr<tx::TranscriptionProvider>> provider_for(const TranscribeRequest& r) {
  return create_transcription_provider(r.provider, r.api_key, r.model, r.endpoint, r.language);
}

Result<tx::TranscriptionResult> transcribe_in_parts(const AppHandle& app,
                                                    const TranscribeRequest& request,
                                                    const std::string& audio) {
  auto cut = tx::split_into_chunks(app, audio, request.max_file_size_mb);
  if (!cut) return fail(ErrorKind::ChunkingError, cut.error());
  const double part_length = cut->part_length;
  // Takes over the parts before the first upload, so a return from inside the loop removes them
  // too.
  const FilesToRemove parts(std::move(cut->parts));
  const std::uint64_t total = parts.files().size();

  // Sent before any upload, so a listener learns the total at once; three parts give 0/3, 1/3, 2/3
  // and 3/3.
  emit_transcription_progress(app, 0, total);
  std::vector<tx::TranscriptionResult> results;
  results.reserve(parts.files().size());
  for (std::uint64_t i = 0; i < total; ++i) {
    auto provider = provider_for(request);
    if (!provider) return std::unexpected(provider.error());
    auto result = (*provider)->transcribe(parts.files()[i].string());
    if (!result) {
      util::diagnostic_line(fmt::format("[zelmar-quarn] transcription chunk {}/{} failed: {}",
                                        i + 1, total, error_display(result.error())));
      // One failed part fails the whole call: the results gathered so far are dropped rather than
      // returned as a transcript with a gap.
      return std::unexpected(result.error());
    }
    results.push_back(std::move(*result));
    emit_transcription_progress(app, i + 1, total);
  }
  return merge_chunk_results(std::move(results), part_length);
}

}  // namespace

Result<std::unique_ptr<tx::TranscriptionProvider>> create_transcription_provider(
    std::string_view provider, std::string api_key, std::string model,
    std::optional<std::string> endpoint, std::optional<std::string> language) {
  // A language of nothing but whitespace counts as none given.
  if (language && text::trim(*language).empty()) language.reset();
  auto checked = modules::check_cloud_provider(provider, endpoint);
  if (!checked) {
    // Transcription names the provider exactly as it was given, not lower-cased.
    ZelmarError error = checked.error();
    if (error.kind == ErrorKind::UnknownProvider) error.message = std::string(provider);
    return std::unexpected(std::move(error));
  }
  // What the check returned is passed on, not the endpoint as the caller gave it.
  return std::make_unique<tx::ZelmarCloudTranscriber>(std::move(api_key), std::move(model),
                                                      std::move(*checked), std::move(language));
}

tx::TranscriptionResult merge_chunk_results(std::vector<tx::TranscriptionResult> results,
                                            double part_length) {
  tx::TranscriptionResult merged;
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (i > 0) merged.text += "\n\n";
    merged.text += results[i].text;
    // The same product the cutter used for this part's start, so times land where it cut.
    const double offset = static_cast<double>(i) * part_length;
    for (auto& segment : results[i].segments) {
      segment.start += offset;
      segment.end += offset;
      merged.segments.push_back(std::move(segment));
    }
  }
  return merged;
}

void emit_transcription_progress(const AppHandle& app, std::uint64_t done, std::uint64_t total) {
  // Doubled braces are fmt's escape for literal ones: done 2 of 5 becomes {"done":2,"total":5}.
  app.events().emit(kTranscriptionProgressEvent,
                    fmt::format(R"({{"done":{},"total":{}}})", done, total));
}

Result<tx::TranscriptionResult> run_transcription(const AppHandle& app,
                                                  const TranscribeRequest& request) {
  auto normalized = tx::normalize_audio(app, request.file_path);
  if (!normalized) return fail(ErrorKind::TranscriptionError, normalized.error());
  // Only a copy made by normalizing is handed over for removal; otherwise the list is empty and
  // the caller's own file stays. The guard lives until this function returns, after the last
  // upload has read the file.
  const FilesToRemove copy(normalized->is_copy ? std::vector{normalized->path}
                                               : std::vector<std::filesystem::path>{});
  const std::string audio = normalized->path.string();

  struct stat st {};
  // Measures the normalized file, since that is the one sent and its size can differ from the
  // original's.
  if (::stat(audio.c_str(), &st) != 0)
    return std::unexpected(error_from_io(std::error_code(errno, std::system_category())));
  // Exact: the length times 2^-20.
  const double size_mb = static_cast<double>(st.st_size) / (1024.0 * 1024.0);
  // A file exactly at the limit still goes whole: with a limit of 25, 26214400 bytes are sent in
  // one piece and one byte more is cut into parts.
  if (request.max_file_size_mb >= size_mb) {
    auto provider = provider_for(request);
    if (!provider) return std::unexpected(provider.error());
    return (*provider)->transcribe(audio);
  }
  return transcribe_in_parts(app, request, audio);
}

void register_transcribe_commands(CommandTable& table) {
  table.add("transcribe_audio", [](ArgReader& args, CommandContext& ctx) -> Reply {
    auto provider = args.text("provider");
    if (!provider) return provider.error();
    auto model = args.text("model");
    if (!model) return model.error();
    auto api_key = args.text("apiKey");
    if (!api_key) return api_key.error();
    auto file_path = args.text("filePath");
    if (!file_path) return file_path.error();
    auto limit = args.f64("maxFileSizeMb");
    if (!limit) return limit.error();
    auto endpoint = args.optional_text("endpoint");
    if (!endpoint) return endpoint.error();
    auto language = args.optional_text("language");
    if (!language) return language.error();
    // Values are matched by position, so this order must follow the fields of TranscribeRequest.
    const TranscribeRequest request{std::move(*provider),
                                    std::move(*model),
                                    std::move(*api_key),
                                    std::move(*file_path),
                                    *limit,
                                    std::move(*endpoint),
                                    std::move(*language)};
    auto result = run_transcription(ctx.app, request);
    if (!result) return Reply::error(result.error());
    return Reply::resolve(tx::to_json(*result));
  });
}

}  // namespace zelmar::commands

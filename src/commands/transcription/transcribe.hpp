#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "lib/app_handle.hpp"
#include "lib/dispatcher.hpp"
#include "modules/transcription/provider.hpp"
#include "modules/transcription/transcription_result.hpp"

namespace zelmar::commands {

inline constexpr std::string_view kTranscriptionProgressEvent = "transcription-progress";

// The arguments of one transcribe_audio call.
struct TranscribeRequest {
  std::string provider;
  std::string model;
  std::string api_key;
  std::string file_path;
  // The upload limit in MiB; larger files go up in parts.
  double max_file_size_mb = 0;
  std::optional<std::string> endpoint;
  std::optional<std::string> language;
};

// Normalises the file, uploads it whole or in parts with progress events, and returns the
// joined result. Converted copies and parts are removed before it returns, whatever happened.
Result<transcription::TranscriptionResult> run_transcription(const AppHandle& app,
                                                             const TranscribeRequest& request);

// Only "zelmar-cloud" (in any letter case) is known; it needs a non-empty endpoint. A blank
// language counts as none.
Result<std::unique_ptr<transcription::TranscriptionProvider>> create_transcription_provider(
    std::string_view provider, std::string api_key, std::string model,
    std::optional<std::string> endpoint, std::optional<std::string> language);

// Joins the parts' texts with blank lines and shifts each part's segments to where the part
// was cut from: part i (counted from 0) by i × `part_length` seconds. Silence at the end of a
// part, or a part without segments, moves nothing after it.
transcription::TranscriptionResult merge_chunk_results(
    std::vector<transcription::TranscriptionResult> results, double part_length);

// Sends {"done":…,"total":…} as "transcription-progress".
void emit_transcription_progress(const AppHandle& app, std::uint64_t done, std::uint64_t total);

void register_transcribe_commands(CommandTable& table);

}  // namespace zelmar::commands

#pragma once

#include <simdjson.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"
#include "modules/transcription/provider.hpp"

namespace zelmar::transcription {

// One upload may take this long from sending to the end of the reply.
inline constexpr std::chrono::milliseconds kUploadTimeout = std::chrono::seconds(300);

// Uploads audio to the cloud service's model proxy in the OpenAI audio-transcription form,
// asking for the "verbose_json" reply with timed segments and speakers.
class ZelmarCloudTranscriber final : public TranscriptionProvider {
 public:
  ZelmarCloudTranscriber(std::string api_key, std::string model, std::string endpoint,
                         std::optional<std::string> language,
                         std::chrono::milliseconds timeout = kUploadTimeout)
      : api_key_(std::move(api_key)),
        model_(std::move(model)),
        endpoint_(std::move(endpoint)),
        language_(std::move(language)),
        timeout_(timeout) {}

  Result<TranscriptionResult> transcribe(const std::string& file_path) override;
  // Key and endpoint are both non-blank.
  bool is_configured() const override;

 private:
  const std::string api_key_;
  const std::string model_;
  const std::string endpoint_;
  const std::optional<std::string> language_;
  const std::chrono::milliseconds timeout_;
};

// The upload URL: `endpoint` without trailing slashes and one trailing "/v1", then
// "/v1/audio/transcriptions".
std::string transcription_url(std::string_view endpoint);

// The message of a failure reply: error.message, else detail, else the whole body.
std::string error_message_from_body(std::string_view body);

// A 2xx reply's body read into a result (segments, or speaker runs built from the words).
Result<TranscriptionResult> parse_transcription_response(std::string_view body);

// One element of "segments"; anything unreadable counts as 0, empty or no speaker.
Segment segment_from_json(simdjson::dom::element value);

}  // namespace zelmar::transcription

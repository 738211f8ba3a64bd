#pragma once

#include <string>

#include "error.hpp"
#include "modules/transcription/transcription_result.hpp"

namespace zelmar::transcription {

// A transcription back end: one call of transcribe() uploads exactly one file.
class TranscriptionProvider {
 public:
  virtual ~TranscriptionProvider() = default;
  virtual Result<TranscriptionResult> transcribe(const std::string& file_path) = 0;
  virtual bool is_configured() const = 0;
};

}  // namespace zelmar::transcription

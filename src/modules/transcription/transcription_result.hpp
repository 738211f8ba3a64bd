#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zelmar::transcription {

// One timed piece of a transcript; times in seconds from the start of the uploaded file.
struct Segment {
  double start = 0.0;
  double end = 0.0;
  // The service's label, untrimmed; none when it gave none or a blank one.
  std::optional<std::string> speaker;
  std::string text;

  bool operator==(const Segment&) const = default;
};

struct TranscriptionResult {
  // The whole transcript as the service returned it.
  std::string text;
  std::vector<Segment> segments;

  bool operator==(const TranscriptionResult&) const = default;
};

// {"text":…,"segments":[{"start":0.0,"end":1.5,"speaker":null,"text":…}]}: compact, times in
// the shortest form that reads back the same (whole numbers keep ".0").
std::string to_json(const TranscriptionResult& result);

}  // namespace zelmar::transcription

/*
 * Serialises a transcript to compact JSON in one pass over its segments; the order of the writer
 * calls fixes the key order.
 */
#include "modules/transcription/transcription_result.hpp"

#include "json/writer.hpp"

namespace zelmar::transcription {

std::string to_json(const TranscriptionResult& result) {
  std::string out;
  json::Writer w(out);
  w.begin_object().key("text").string(result.text).key("segments").begin_array();
  for (const auto& s : result.segments) {
    w.begin_object().key("start").number(s.start).key("end").number(s.end).key("speaker");
    // Written as null, not left out, so each segment has the same four keys.
    if (s.speaker)
      w.string(*s.speaker);
    else
      w.null();
    w.key("text").string(s.text).end_object();
  }
  w.end_array().end_object();
  return out;
}

}  // namespace zelmar::transcription

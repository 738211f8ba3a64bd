/*
 * Uploads one audio file as a multipart POST and turns the reply into a transcript with timed
 * segments. transcribe checks the configuration and the file before any network traffic, then
 * hands a 2xx body to parse_transcription_response and the body of any other status to
 * error_message_from_body. Parsing prefers the reply's own segments and otherwise joins single
 * words into speaker runs. The small readers at the top are lenient: a missing or wrongly typed
 * field becomes 0 or none, so parsing fails only on invalid JSON or a missing "text".
 */
#include "modules/transcription/zelmar_cloud.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "json/parse.hpp"
#include "json/reader.hpp"
#include "platform/http.hpp"
#include "text/charset.hpp"
#include "text/unicode.hpp"
#include "util/files.hpp"
#include "util/path_name.hpp"

namespace zelmar::transcription {

namespace {

constexpr std::string_view kProviderName = "Zelmar Cloud";

bool is_blank(std::string_view text) { return text::trim(text).empty(); }

// A JSON number as seconds, whichever way it was written; anything else is 0.
double seconds_of(simdjson::dom::element object, std::string_view key) {
  const auto value = json::member(object, key);
  if (!value || !value->is_number()) return 0.0;
  double seconds = 0.0;
  if (value->get_double().get(seconds) != simdjson::SUCCESS) return 0.0;
  return seconds;
}

// The view points into the parser's storage, so callers copy it into a std::string before their
// parser goes out of scope.
std::optional<std::string_view> string_of(simdjson::dom::element object, std::string_view key) {
  const auto value = json::member(object, key);
  std::string_view text;
  if (!value || value->get_string().get(text) != simdjson::SUCCESS) return std::nullopt;
  return text;
}

std::optional<std::string> non_blank(std::optional<std::string_view> label) {
  if (!label || is_blank(*label)) return std::nullopt;
  return std::string(*label);
}

// Consecutive words of one speaker become one segment; none unless some word names a speaker.
std::vector<Segment> segments_from_words(simdjson::dom::array words) {
  std::vector<Segment> runs;
  bool any_speaker = false;
  for (simdjson::dom::element word : words) {
    const std::string_view text = text::trim(string_of(word, "word").value_or(""));
    // A word without text is skipped before its speaker is read, so it neither breaks a run nor
    // counts as naming a speaker.
    if (text.empty()) continue;
    auto speaker = non_blank(string_of(word, "speaker_id"));
    any_speaker = any_speaker || speaker.has_value();
    const double start = seconds_of(word, "start");
    const double end = seconds_of(word, "end");
    // Two words without a speaker also compare equal and join. "Hi" (0.0 to 0.4) and "there" (0.5
    // to 0.9) from A, then "yes" (1.0 to 1.2) from nobody, give "Hi there" from 0.0 to 0.9 for A
    // and a second run "yes" without a speaker.
    if (!runs.empty() && runs.back().speaker == speaker) {
      runs.back().text += ' ';
      runs.back().text += text;
      runs.back().end = end;
    } else {
      runs.push_back(Segment{start, end, std::move(speaker), std::string(text)});
    }
  }
  // Without any speaker the loop has built at most one run holding all the words, which tells no
  // more about who spoke than the plain text does.
  if (!any_speaker) runs.clear();
  return runs;
}

}  // namespace

bool ZelmarCloudTranscriber::is_configured() const {
  return !is_blank(api_key_) && !is_blank(endpoint_);
}

Result<TranscriptionResult> ZelmarCloudTranscriber::transcribe(const std::string& file_path) {
  if (!is_configured()) return fail(ErrorKind::MissingApiKey, std::string(kProviderName));

  if (!util::has_metadata(file_path))
    return fail(ErrorKind::FileNotFound, fmt::format("Audio file not found at: {}", file_path));
  std::string bytes;
  if (auto ec = util::read_file(file_path, bytes))
    return fail(ErrorKind::FileReadError,
                fmt::format("Failed to read file: {}", os_error_text(ec)));

  platform::HttpRequest request;
  request.method = "POST";
  request.url = transcription_url(endpoint_);
  request.timeout = timeout_;
  // Makes http_send return a failure that strikes after the status line as a response with
  // body_error set, which is why both the transport error and body_error are checked below.
  request.report_body_errors = true;
  request.headers.emplace_back("Authorization", fmt::format("Bearer {}", api_key_));
  // The bytes are moved, and http_send streams them from the request, so a large recording is not
  // duplicated in memory. Only the file's last path component is sent, not its folder.
  request.multipart.push_back({"file", std::move(bytes),
                               util::final_component(file_path).value_or("audio.wav"),
                               "application/octet-stream"});
  request.multipart.push_back({"model", model_, std::nullopt, std::nullopt});
  request.multipart.push_back({"response_format", "verbose_json", std::nullopt, std::nullopt});
  if (language_ && !is_blank(*language_))
    request.multipart.push_back({"language", *language_, std::nullopt, std::nullopt});

  auto response = platform::http_send(request);
  if (!response) return std::unexpected(error_from_transport(response.error()));
  // Checked before the status, so a reply that broke off is a NetworkError even when its status
  // was 2xx.
  if (response->body_error)
    return fail(ErrorKind::NetworkError,
                fmt::format("Failed to read response body: {}", *response->body_error));
  const std::string body = text::reply_text(std::move(response->body), response->content_type);
  if (response->status >= 200 && response->status <= 299) return parse_transcription_response(body);
  return std::unexpected(
      api_error_from_body(kProviderName, response->status,
                          fmt::format("{} (POST {})", error_message_from_body(body), request.url)));
}

// Slashes must go first, or "/v1/" would not match the "/v1" test and the version would appear
// twice: "host/v1//" becomes "host/v1", then "host", then "host/v1/audio/transcriptions".
std::string transcription_url(std::string_view endpoint) {
  while (endpoint.ends_with('/')) endpoint.remove_suffix(1);
  if (endpoint.ends_with("/v1")) endpoint.remove_suffix(3);
  return fmt::format("{}/v1/audio/transcriptions", endpoint);
}

std::string error_message_from_body(std::string_view body) {
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  std::string scratch;
  if (json::parse_document(parser, body, doc, scratch) == simdjson::SUCCESS) {
    if (const auto error = json::member(doc, "error"))
      if (auto message = string_of(*error, "message")) return std::string(*message);
    // A "detail" that is not a string, such as a list, is passed over, and the caller gets the raw
    // body.
    if (auto detail = string_of(doc, "detail")) return std::string(*detail);
  }
  return std::string(body);
}

Segment segment_from_json(simdjson::dom::element value) {
  Segment segment;
  // An item that is not an object still yields an empty segment, so the result has one segment for
  // each item of the list.
  if (!value.is_object()) return segment;
  segment.start = seconds_of(value, "start");
  segment.end = seconds_of(value, "end");
  // A blank "speaker_id" does not fall back to "speaker".
  auto label = string_of(value, "speaker_id");
  if (!label) label = string_of(value, "speaker");
  segment.speaker = non_blank(label);
  segment.text = std::string(text::trim(string_of(value, "text").value_or("")));
  return segment;
}

Result<TranscriptionResult> parse_transcription_response(std::string_view body) {
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  std::string scratch;
  if (auto err = json::parse_document(parser, body, doc, scratch))
    return fail(ErrorKind::ParseError,
                fmt::format("Failed to parse JSON: {}", simdjson::error_message(err)));
  // An empty "text" is accepted, as silence may produce one; only a missing or non-string value is
  // an error.
  auto text = doc.is_object() ? string_of(doc, "text") : std::nullopt;
  if (!text)
    return fail(ErrorKind::TranscriptionError,
                "Transcription response did not contain 'text' field.");

  TranscriptionResult result;
  result.text = std::string(*text);
  simdjson::dom::array list;
  const auto segments = json::member(doc, "segments");
  const auto words = json::member(doc, "words");
  // An empty "segments" list falls through to the words. A non-empty one wins even when its items
  // name no speaker and the words do.
  if (segments && segments->get_array().get(list) == simdjson::SUCCESS && list.size() > 0) {
    for (simdjson::dom::element item : list) result.segments.push_back(segment_from_json(item));
  } else if (words && words->get_array().get(list) == simdjson::SUCCESS) {
    result.segments = segments_from_words(list);
  }
  return result;
}

}  // namespace zelmar::transcription

// Failure replies of the cloud service: the message drawn from a body is the body itself or a
// text that the body held as a JSON string, and the error object the page receives reads back
// to the same provider, status and message.
#include <simdjson.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "error.hpp"
#include "fuzz_support.hpp"
#include "json/writer.hpp"
#include "modules/transcription/zelmar_cloud.hpp"
#include "text/unicode.hpp"

namespace {

using zelmar::fuzz::expect;

// A message taken from inside the body, put back into the shape it came from, comes out again.
void check_drawn(std::string_view body, const std::string& message, bool detail_allowed) {
  if (message == body) return;
  const std::string rebuilt = "{\"error\":{\"message\":" + zelmar::json::quote(message) + "}}";
  const auto again = zelmar::api_error_from_body("P", 500, rebuilt);
  expect(again.message == message, "a drawn message survives writing and reading", rebuilt);
  if (!detail_allowed) return;
  const std::string detail = "{\"detail\":" + zelmar::json::quote(message) + "}";
  expect(zelmar::transcription::error_message_from_body(detail) == message,
         "a drawn detail survives writing and reading", detail);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const auto status = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
  // Callers hand over reply bodies decoded as UTF-8 text.
  const std::string body = zelmar::text::lossy_utf8(zelmar::fuzz::as_text(data + 2, size - 2));

  const auto error = zelmar::api_error_from_body("ZelmarCloud", status, body);
  expect(error.kind == zelmar::ErrorKind::ApiError && error.provider == "ZelmarCloud" &&
             error.status == status,
         "an API error with the caller's provider and status");
  check_drawn(body, error.message, false);

  const std::string json = zelmar::error_to_json(error);
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  expect(parser.parse(json).get(doc) == simdjson::SUCCESS, "the page's error object parses", json);
  std::string_view type, message, provider;
  std::uint64_t number = 0;
  expect(doc["type"].get(type) == simdjson::SUCCESS && type == "ApiError" &&
             doc["message"]["message"].get(message) == simdjson::SUCCESS &&
             message == error.message &&
             doc["message"]["provider"].get(provider) == simdjson::SUCCESS &&
             provider == "ZelmarCloud" &&
             doc["message"]["status"].get(number) == simdjson::SUCCESS && number == status,
         "the page's error object reads back", json);

  check_drawn(body, zelmar::transcription::error_message_from_body(body), true);
  return 0;
}

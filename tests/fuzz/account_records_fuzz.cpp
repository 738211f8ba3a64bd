// Reply bodies of the account API read as its records: whatever is read writes back to a
// document that reads as the same record, a refusal names the fault in the reader's words, and a
// registration reply quoted in an error never shows its key.
#include <simdjson.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "cloud/records.hpp"
#include "fuzz_support.hpp"
#include "json/parse.hpp"

namespace {

using namespace zelmar::cloud;
using zelmar::fuzz::expect;

bool is_reader_refusal(std::string_view message) {
  return zelmar::fuzz::is_reader_message(message) || message.starts_with("invalid JSON: ") ||
         message == "EOF while parsing a value";
}

template <typename R>
void check(std::string_view body) {
  auto record = read_record<R>(body);
  if (!record) {
    expect(is_reader_refusal(record.error()), "refusal text", record.error());
    return;
  }
  const std::string written = write_record(*record);
  auto again = read_record<R>(written);
  expect(again.has_value(), "a written record reads back", written);
  expect(write_record(*again) == written, "a written record reads back unchanged", written);
}

void check_register(std::string_view body) {
  auto record = read_record<RegisterResponse>(body);
  if (!record) {
    expect(is_reader_refusal(record.error()), "refusal text", record.error());
    return;
  }
  auto shown = read_record<RegisterResponse>(body_for_message<RegisterResponse>(body));
  expect(shown.has_value(), "a redacted registration reply still reads");
  expect(shown->litellm_key == "[redacted]", "the key is redacted", shown->litellm_key);
  expect(shown->install_id == record->install_id &&
             shown->proxy_base_url == record->proxy_base_url &&
             shown->default_model == record->default_model,
         "redaction keeps the other fields");
}

// Every reader retries a document with too-wide integers widened to floats; the widening must
// never spoil a document that parses as it stands.
void check_widening(std::string_view body) {
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  if (parser.parse(body.data(), body.size()).get(doc) != simdjson::SUCCESS) return;
  const std::string widened = zelmar::json::widen_big_integers(body);
  expect(parser.parse(widened).get(doc) == simdjson::SUCCESS,
         "widening keeps a readable document readable", widened);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view body = zelmar::fuzz::as_text(data + 1, size - 1);
  check_widening(body);
  switch (data[0] % 4) {
    case 0:
      check<MeResponse>(body);
      break;
    case 1:
      check<CheckoutResponse>(body);
      break;
    case 2:
      check<PortalResponse>(body);
      break;
    default:
      check_register(body);
  }
  return 0;
}

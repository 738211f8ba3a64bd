// Transcription replies of the cloud service: a read reply writes back (as the page receives it)
// to a document that reads as the same result; failures are the two documented errors.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "modules/transcription/transcription_result.hpp"
#include "modules/transcription/zelmar_cloud.hpp"

namespace {

using zelmar::ErrorKind;
using zelmar::fuzz::expect;
namespace tx = zelmar::transcription;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body = zelmar::fuzz::as_text(data, size);
  auto result = tx::parse_transcription_response(body);
  if (!result) {
    const auto& e = result.error();
    expect((e.kind == ErrorKind::ParseError && e.message.starts_with("Failed to parse JSON: ")) ||
               (e.kind == ErrorKind::TranscriptionError &&
                e.message == "Transcription response did not contain 'text' field."),
           "documented failure", e.message);
  } else {
    const std::string written = tx::to_json(*result);
    auto again = tx::parse_transcription_response(written);
    expect(again.has_value(), "the page's result reads back", written);
    expect(*again == *result, "the page's result reads back unchanged", written);
  }
  return 0;
}

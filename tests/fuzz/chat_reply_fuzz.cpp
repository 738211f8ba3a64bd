// Chat-completion replies: what is read, written back in the service's own shape, reads as the
// same reply; refusals are the reader's or the JSON parser's texts; the excerpt quoted in an
// error is a character-whole beginning of the body of at most 300 bytes and the ellipsis.
#include <simdjson.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "json/writer.hpp"
#include "modules/llm/openai_response.hpp"
#include "text/unicode.hpp"

namespace {

using namespace zelmar::llm;
namespace fuzz = zelmar::fuzz;
using fuzz::expect;

// Null keeps an absent text apart from an empty one, which is written as "".
void write_optional(zelmar::json::Writer& w, const std::optional<std::string>& text) {
  if (text)
    w.string(*text);
  else
    w.null();
}

// Writes just the fields that same() compares; a reply without choices becomes an empty array, not
// a missing key.
std::string write_reply(const OpenAIResponse& reply) {
  std::string out;
  zelmar::json::Writer w(out);
  w.begin_object().key("choices").begin_array();
  for (const auto& choice : reply.choices) {
    w.begin_object().key("message").begin_object().key("content");
    write_optional(w, choice.message.content);
    w.key("reasoning_content");
    write_optional(w, choice.message.reasoning_content);
    w.end_object().end_object();
  }
  w.end_array().end_object();
  return out;
}

bool same(const OpenAIResponse& a, const OpenAIResponse& b) {
  // Equal sizes are settled first because the loop indexes both lists with one counter.
  if (a.choices.size() != b.choices.size()) return false;
  // These are optionals, so an absent text differs from an empty one.
  for (std::size_t i = 0; i < a.choices.size(); ++i)
    if (a.choices[i].message.content != b.choices[i].message.content ||
        a.choices[i].message.reasoning_content != b.choices[i].message.reasoning_content)
      return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body = zelmar::fuzz::as_text(data, size);
  auto reply = read_openai_response(body);
  if (!reply) {
    expect(fuzz::is_reader_message(reply.error()) || fuzz::is_parser_message(reply.error()),
           "refusal text", reply.error());
  } else {
    const std::string written = write_reply(*reply);
    auto again = read_openai_response(written);
    // This has to come before the dereference below; expect aborts when the second reading was
    // refused.
    expect(again.has_value(), "a written reply reads back", written);
    expect(same(*again, *reply), "a written reply reads back unchanged", written);
  }

  // The excerpt is checked for every body, whether or not it read as a reply.
  const std::string excerpt = reply_excerpt(body);
  // The limit counts bytes, not characters: 300 bytes are quoted whole, 301 must be cut.
  if (size <= 300) {
    expect(excerpt == body, "a short body is quoted whole");
  } else {
    // Three bytes in UTF-8, and not counted in the 300, so an excerpt may reach 303 bytes.
    constexpr std::string_view kEllipsis = "\u2026";
    expect(excerpt.ends_with(kEllipsis), "a long body's excerpt ends with the ellipsis");
    // The subtraction cannot wrap because the check above has proved that the ellipsis is there.
    const std::string_view head(excerpt.data(), excerpt.size() - kEllipsis.size());
    expect(head.size() <= 300 && body.starts_with(head), "the excerpt is the body's beginning");
    // A body that is not UTF-8 to begin with promises nothing here. In a valid one, a two-byte
    // character at offsets 299 and 300 forces the head to stop at 299 bytes.
    if (zelmar::text::is_valid_utf8(body))
      expect(zelmar::text::is_valid_utf8(excerpt), "the excerpt ends on a character boundary");
  }
  return 0;
}

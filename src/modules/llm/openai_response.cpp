/*
 * Turns a chat-completions reply into typed records and shortens reply bodies for error texts. The
 * body is parsed into one simdjson tree, and the readers then descend from response to choice to
 * message. Each reader takes its members from record_fields and applies its own rule to missing
 * ones. The first failure ends the reading and travels up unchanged as the error string.
 */
#include "modules/llm/openai_response.hpp"

#include <fmt/format.h>
#include <simdjson.h>

#include <array>
#include <cstddef>
#include <span>

#include "json/parse.hpp"
#include "json/reader.hpp"
#include "text/utf8.hpp"

namespace zelmar::llm {

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

constexpr std::size_t kMaxDepth = 128;
constexpr std::size_t kExcerptBytes = 300;

template <typename T>
using Read = std::expected<T, std::string>;

// The members of one record, by the record's field order, gathered from an object (by name)
// or an array (by position). A missing member is left empty for the field's own rule.
template <std::size_t N>
Read<std::array<std::optional<element>, N>> record_fields(
    element value, std::string_view record, const std::array<std::string_view, N>& names) {
  std::array<std::optional<element>, N> fields;
  if (value.type() == element_type::OBJECT) {
    for (auto member : value.get_object()) {
      for (std::size_t i = 0; i < N; ++i) {
        if (member.key != names[i]) continue;
        // A JSON null fills its slot as well, so a null followed by a second value under the same
        // name is still a duplicate.
        if (fields[i]) return std::unexpected(fmt::format("duplicate field `{}`", names[i]));
        fields[i] = member.value;
      }
    }
    return fields;
  }
  if (value.type() == element_type::ARRAY) {
    const auto items = value.get_array();
    const std::size_t count = items.size();
    // An array must supply every field: ["hi"] as a ResponseMessage has length 1 instead of 2 and
    // is refused. The check also keeps the loop below within the N slots.
    if (count != N)
      return std::unexpected(fmt::format("invalid length {}, expected struct {} with {} element{}",
                                         count, record, N, N == 1 ? "" : "s"));
    std::size_t i = 0;
    for (element item : items) fields[i++] = item;
    return fields;
  }
  return std::unexpected(json::invalid_type(value, fmt::format("struct {}", record)));
}

Read<std::optional<std::string>> optional_string(const std::optional<element>& value) {
  // Absent and null both become none, while an empty string stays a present value.
  if (!value || value->is_null()) return std::nullopt;
  std::string_view text;
  if (value->get_string().get(text) != simdjson::SUCCESS)
    return std::unexpected(json::invalid_type(*value, "a string"));
  return std::string(text);
}

Read<ResponseMessage> read_message(element value) {
  auto fields = record_fields<2>(value, "ResponseMessage", {"content", "reasoning_content"});
  if (!fields) return std::unexpected(fields.error());
  ResponseMessage message;
  auto content = optional_string((*fields)[0]);
  if (!content) return std::unexpected(content.error());
  auto reasoning = optional_string((*fields)[1]);
  if (!reasoning) return std::unexpected(reasoning.error());
  message.content = std::move(*content);
  message.reasoning_content = std::move(*reasoning);
  return message;
}

Read<Choice> read_choice(element value) {
  auto fields = record_fields<1>(value, "Choice", {"message"});
  if (!fields) return std::unexpected(fields.error());
  // Catches only an absent member; a null message goes on to record_fields, which refuses its
  // type.
  if (!(*fields)[0]) return std::unexpected("missing field `message`");
  auto message = read_message(*(*fields)[0]);
  if (!message) return std::unexpected(message.error());
  return Choice{std::move(*message)};
}

Read<OpenAIResponse> read_response(element value) {
  auto fields = record_fields<1>(value, "OpenAIResponse", {"choices"});
  if (!fields) return std::unexpected(fields.error());
  const auto& choices = (*fields)[0];
  if (!choices) return std::unexpected("missing field `choices`");
  simdjson::dom::array items;
  if (choices->get_array().get(items) != simdjson::SUCCESS)
    return std::unexpected(json::invalid_type(*choices, "a sequence"));
  OpenAIResponse response;
  // An empty array gives a response without choices and no error, so callers must not count on a
  // first choice.
  for (element item : items) {
    auto choice = read_choice(item);
    if (!choice) return std::unexpected(choice.error());
    response.choices.push_back(std::move(*choice));
  }
  return response;
}

}  // namespace

std::expected<OpenAIResponse, std::string> read_openai_response(std::string_view body) {
  simdjson::dom::parser parser;
  // The depth limit has to be set before parsing, because simdjson's own default allows deeper
  // nesting.
  if (auto error = parser.allocate(body.size(), kMaxDepth); error != simdjson::SUCCESS)
    return std::unexpected(std::string(simdjson::error_message(error)));
  element root;
  std::string scratch;
  if (auto error = json::parse_document(parser, body, root, scratch); error != simdjson::SUCCESS)
    return std::unexpected(std::string(simdjson::error_message(error)));
  // Elements point into the parser's memory, so every string must be copied out before this
  // function returns.
  return read_response(root);
}

std::string reply_excerpt(std::string_view body) {
  if (body.size() <= kExcerptBytes) return std::string(body);
  // If a three-byte character starts at offset 299, the cut falls back from 300 to 299 and drops
  // it whole. The ellipsis comes on top of the limit.
  std::string excerpt(body.substr(0, text::floor_char_boundary(body, kExcerptBytes)));
  excerpt.append("\u2026");
  return excerpt;
}

}  // namespace zelmar::llm

#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelmar::llm {

struct ResponseMessage {
  std::optional<std::string> content;
  std::optional<std::string> reasoning_content;
};

struct Choice {
  ResponseMessage message;
};

// The part of a chat-completions reply that the provider reads.
struct OpenAIResponse {
  std::vector<Choice> choices;
};

// Reads a reply body: one JSON value with only white space after it, at most 128 levels deep.
// Records may be objects (unlisted keys ignored, a listed key twice refused) or arrays read by
// position with every field present. The error is the reader's description of the fault.
std::expected<OpenAIResponse, std::string> read_openai_response(std::string_view body);

// How much of a reply body goes into an error text: the whole body up to 300 bytes, else the
// longest beginning of at most 300 bytes that ends on a character boundary, followed by "…".
std::string reply_excerpt(std::string_view body);

}  // namespace zelmar::llm

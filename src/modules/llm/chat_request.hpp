#pragma once

#include <string>
#include <string_view>

namespace zelmar::llm {

struct CloudLlmProvider;

// Request bodies for the chat-completions endpoint: compact JSON, every object's keys in
// ascending byte order.

// One of three forms: a prompt kept by the service with its own model, a kept prompt run on
// the model it is named after, or the chat form with both prompts.
std::string generate_request_body(const CloudLlmProvider& provider, std::string_view system_prompt,
                                  std::string_view user_prompt);

// One user message carrying the document as a data URL, then the instruction.
std::string ocr_request_body(const CloudLlmProvider& provider, std::string_view prompt,
                             std::string_view image_base64, std::string_view mime_type);

}  // namespace zelmar::llm

#include "modules/llm/chat_request.hpp"

#include <fmt/format.h>

#include "json/value.hpp"
#include "modules/llm/zelmar_cloud.hpp"

namespace zelmar::llm {

namespace {

using json::Value;
using Object = Value::Object;
using Array = Value::Array;

constexpr std::string_view kAdaptive = "adaptive";
// Models from this family refuse a temperature.
constexpr std::string_view kNoTemperaturePrefix = "claude-opus-4-7";

Value message(std::string_view role, std::string_view content) {
  return Object{{"content", content}, {"role", role}};
}

void add_chat_form(Object& body, const CloudLlmProvider& p, std::string_view system_prompt,
                   std::string_view user_prompt) {
  body["messages"] = Array{message("system", system_prompt), message("user", user_prompt)};
  body["model"] = p.model;
  const bool adaptive = p.thinking == kAdaptive;
  const bool opus = p.model.starts_with(kNoTemperaturePrefix);
  // Thinking demands a temperature of exactly 1; widening is exact, so the value keeps the
  // digits of the 32-bit number (0.4 goes out as 0.4000000059604645).
  if (!opus) body["temperature"] = adaptive ? Value(1) : Value(static_cast<double>(p.temperature));
  if (adaptive) {
    body["thinking"] = Object{{"type", kAdaptive}};
    if (p.effort) body["output_config"] = Object{{"effort", *p.effort}};
  }
}

}  // namespace

std::string generate_request_body(const CloudLlmProvider& p, std::string_view system_prompt,
                                  std::string_view user_prompt) {
  Object body{{"max_tokens", p.max_tokens}};
  if (p.server_prompt_model && p.prompt_id && p.prompt_variables) {
    body["model"] = *p.server_prompt_model;
    body["prompt_id"] = *p.prompt_id;
    body["prompt_variables"] = *p.prompt_variables;
  } else if (!p.server_prompt_model && p.prompt_id && p.prompt_variables) {
    // The service fills the kept prompt from the variables; the message only satisfies the
    // endpoint's demand for one.
    body["messages"] = Array{message("user", ".")};
    body["model"] = *p.prompt_id;
    body["prompt_variables"] = *p.prompt_variables;
  } else {
    add_chat_form(body, p, system_prompt, user_prompt);
  }
  return json::to_string(body);
}

std::string ocr_request_body(const CloudLlmProvider& p, std::string_view prompt,
                             std::string_view image_base64, std::string_view mime_type) {
  const Value file_part = Object{
      {"file", Object{{"file_data", fmt::format("data:{};base64,{}", mime_type, image_base64)}}},
      {"type", "file"}};
  const Value text_part = Object{{"text", prompt}, {"type", "text"}};
  const Value user = Object{{"content", Array{file_part, text_part}}, {"role", "user"}};
  return json::to_string(
      Object{{"max_tokens", p.max_tokens}, {"messages", Array{user}}, {"model", p.model}});
}

}  // namespace zelmar::llm

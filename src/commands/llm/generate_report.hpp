#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"
#include "json/value.hpp"
#include "lib/dispatcher.hpp"

namespace zelmar::commands {

// The page's arguments of `generate_report`, read in this order.
struct ReportRequest {
  std::string provider;
  std::string model;
  std::string api_key;
  std::uint32_t max_tokens = 0;
  double temperature = 0.0;
  std::string system_prompt;
  std::string user_prompt;
  std::optional<std::string> thinking;
  std::optional<std::string> effort;
  std::optional<bool> extended_context;
  std::optional<std::string> endpoint;
  std::optional<std::string> prompt_id;
  std::optional<json::Value> prompt_variables;
  std::optional<std::string> server_prompt_model;
};

Arg<ReportRequest> read_report_request(ArgReader& args);

// The chat-completions address under `endpoint`, however many slashes it ends with.
std::string chat_completions_url(std::string_view endpoint);

// Checks the request, builds a provider for this call alone and returns the model's text.
Result<std::string> generate_report(const ReportRequest& request);

void register_llm_commands(CommandTable& table);

}  // namespace zelmar::commands

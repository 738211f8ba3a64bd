/*
 * Answers the `generate_report` command with one request to a chat-completions service. The
 * arguments are first read into a ReportRequest, where a refusal ends the command before any
 * provider exists. generate_report then has the provider and endpoint checked, copies the request
 * into a provider that lives for this call and hands back its result, text or error. Nothing is
 * kept from one call to the next.
 */
#include "commands/llm/generate_report.hpp"

#include <cmath>
#include <limits>

#include "modules/cloud_provider_check.hpp"
#include "modules/llm/zelmar_cloud.hpp"

namespace zelmar::commands {

namespace {

// Round to nearest, as the hardware does; beyond the 32-bit range that is an infinity. The
// cast alone leaves values past the largest float undefined.
float narrow_to_float(double value) {
  // Halfway between the largest float and 2^128; from here on the nearest float is infinite.
  constexpr double kOverflow = 0x1.ffffffp127;
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  // 1e39 becomes infinity and -1e39 its negative. NaN fails the comparison and goes through the
  // cast, staying NaN.
  if (std::fabs(value) >= kOverflow) return value > 0 ? kInfinity : -kInfinity;
  return static_cast<float>(value);
}

// Stores a read argument, or hands back the refusal.
template <typename T>
std::optional<Reply> take(T& into, Arg<T> value) {
  // An empty result means success, so `if (auto e = take(...))` is entered only on a refusal, with
  // `into` left unchanged.
  if (!value) return std::move(value.error());
  into = std::move(*value);
  return std::nullopt;
}

}  // namespace

// The quoted names are the page's keys and must match what it sends. A refusal drops everything
// read so far.
Arg<ReportRequest> read_report_request(ArgReader& args) {
  ReportRequest r;
  std::optional<simdjson::dom::element> variables;
  // The first argument that cannot be read decides the refusal; later ones are not read.
  if (auto e = take(r.provider, args.text("provider"))) return std::unexpected(std::move(*e));
  if (auto e = take(r.model, args.text("model"))) return std::unexpected(std::move(*e));
  if (auto e = take(r.api_key, args.text("apiKey"))) return std::unexpected(std::move(*e));
  if (auto e = take(r.max_tokens, args.u32("maxTokens"))) return std::unexpected(std::move(*e));
  if (auto e = take(r.temperature, args.f64("temperature"))) return std::unexpected(std::move(*e));
  if (auto e = take(r.system_prompt, args.text("systemPrompt")))
    return std::unexpected(std::move(*e));
  if (auto e = take(r.user_prompt, args.text("userPrompt"))) return std::unexpected(std::move(*e));
  if (auto e = take(r.thinking, args.optional_text("thinking")))
    return std::unexpected(std::move(*e));
  if (auto e = take(r.effort, args.optional_text("effort"))) return std::unexpected(std::move(*e));
  if (auto e = take(r.extended_context, args.optional_boolean("extendedContext")))
    return std::unexpected(std::move(*e));
  if (auto e = take(r.endpoint, args.optional_text("endpoint")))
    return std::unexpected(std::move(*e));
  if (auto e = take(r.prompt_id, args.optional_text("promptId")))
    return std::unexpected(std::move(*e));
  if (auto e = take(variables, args.optional_any("promptVariables")))
    return std::unexpected(std::move(*e));
  // Without the argument `prompt_variables` stays empty, which is distinct from holding a value.
  if (variables) r.prompt_variables = json::from_element(*variables);
  if (auto e = take(r.server_prompt_model, args.optional_text("serverPromptModel")))
    return std::unexpected(std::move(*e));
  return r;
}

std::string chat_completions_url(std::string_view endpoint) {
  // "host/v1//" has its last other character at index 6, so 7 characters are kept and the result
  // is "host/v1/chat/completions". An endpoint that is empty or all slashes keeps none and gives
  // "/chat/completions".
  const auto last = endpoint.find_last_not_of('/');
  std::string url(endpoint.substr(0, last == std::string_view::npos ? 0 : last + 1));
  url.append("/chat/completions");
  return url;
}

Result<std::string> generate_report(const ReportRequest& request) {
  // The address is built from the endpoint this check returns, not from `request.endpoint`, which
  // may be absent. A refusal returns before the key is copied or anything is sent.
  auto endpoint = modules::check_cloud_provider(request.provider, request.endpoint);
  if (!endpoint) return std::unexpected(std::move(endpoint.error()));

  llm::CloudLlmProvider cloud;
  cloud.url = chat_completions_url(*endpoint);
  cloud.api_key = request.api_key;
  cloud.model = request.model;
  cloud.thinking = request.thinking;
  cloud.effort = request.effort;
  cloud.prompt_id = request.prompt_id;
  cloud.prompt_variables = request.prompt_variables;
  cloud.server_prompt_model = request.server_prompt_model;
  cloud.max_tokens = request.max_tokens;
  // An infinity goes out as null.
  cloud.temperature = narrow_to_float(request.temperature);
  // Not given means off.
  cloud.extended_context = request.extended_context.value_or(false);

  const llm::LlmProvider& provider = cloud;
  return provider.generate(request.system_prompt, request.user_prompt);
}

void register_llm_commands(CommandTable& table) {
  table.add("generate_report", [](ArgReader& args, CommandContext&) -> Reply {
    auto request = read_report_request(args);
    // The error is already a finished Reply, so it goes back as it is.
    if (!request) return std::move(request.error());
    return reply_text(generate_report(*request));
  });
}

}  // namespace zelmar::commands

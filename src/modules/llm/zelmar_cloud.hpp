#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"
#include "json/value.hpp"

namespace zelmar::llm {

// Report requests may run long: the model writes the whole reply before anything comes back.
inline constexpr std::chrono::milliseconds kReportTimeout = std::chrono::seconds(720);

// A source of model-written text. Callers create a provider, use it through this interface
// and destroy it; both operations only read the provider.
class LlmProvider {
 public:
  virtual ~LlmProvider() = default;

  virtual Result<std::string> generate(std::string_view system_prompt,
                                       std::string_view user_prompt) const = 0;
  // Text read from one document or image, given as base64 data with its media type.
  virtual Result<std::string> ocr(std::string_view prompt, std::string_view image_base64,
                                  std::string_view mime_type) const = 0;
};

// The cloud service's chat-completions endpoint. Filled once by the caller; every operation
// sends exactly one request with a client of its own, so calls share nothing.
struct CloudLlmProvider final : LlmProvider {
  std::string url;
  std::string api_key;
  std::string model;
  // Only the exact value "adaptive" has an effect.
  std::optional<std::string> thinking;
  // Sent only together with adaptive thinking.
  std::optional<std::string> effort;
  std::optional<std::string> prompt_id;
  // Any JSON value but null.
  std::optional<json::Value> prompt_variables;
  std::optional<std::string> server_prompt_model;
  std::uint32_t max_tokens = 0;
  float temperature = 0.0F;
  // Kept for the caller; neither operation sends it.
  bool extended_context = false;
  // The one overall limit of a request; tests shorten it.
  std::chrono::milliseconds timeout = kReportTimeout;

  Result<std::string> generate(std::string_view system_prompt,
                               std::string_view user_prompt) const override;
  Result<std::string> ocr(std::string_view prompt, std::string_view image_base64,
                          std::string_view mime_type) const override;
};

// What a received reply becomes, given its status and body text: the model's text (with its
// reasoning in a thinking block in front, for `generate`) or the error of the exchange.
Result<std::string> read_generate_reply(std::uint16_t status, std::string_view body);
Result<std::string> read_ocr_reply(std::uint16_t status, std::string_view body);

}  // namespace zelmar::llm

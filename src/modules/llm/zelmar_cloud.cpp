/*
 * Sends a prompt to a chat-completions endpoint over HTTP and turns the reply into the model's
 * text or an error. Both operations take the same path: build a JSON body, post it, check the
 * status, parse the record, then refuse blank text. They differ in the request body, the error
 * wording and the treatment of reasoning, which generate puts in front and OCR drops. The two
 * readers take just a status and a body, so reading a reply needs no network.
 */
#include "modules/llm/zelmar_cloud.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "modules/llm/chat_request.hpp"
#include "modules/llm/openai_response.hpp"
#include "platform/http.hpp"
#include "text/charset.hpp"
#include "text/unicode.hpp"

namespace zelmar::llm {

namespace {

struct Received {
  std::uint16_t status;
  std::string body;
};

// Words of the operation whose reply is being read.
struct ReplyTexts {
  std::string_view provider;
  std::string_view parse_error;
  std::string_view empty;
};

constexpr ReplyTexts kGenerateTexts{"ZelmarCloud", "Zelmar Cloud response parse error",
                                    "Empty response from Zelmar Cloud"};
constexpr ReplyTexts kOcrTexts{"ZelmarCloud OCR", "Zelmar Cloud OCR response parse error",
                               "Empty OCR response from Zelmar Cloud"};

Result<Received> post_json(const CloudLlmProvider& p, std::string body) {
  // With report_body_errors set, a body that fails midway shows up in the response's body_error,
  // so the status can still be read.
  platform::HttpRequest request{
      .method = "POST",
      .url = p.url,
      .headers = {{"Authorization", "Bearer " + p.api_key}, {"Content-Type", "application/json"}},
      .body = std::move(body),
      .timeout = p.timeout,
      .report_body_errors = true,
  };
  auto response = platform::http_send(request);
  if (!response) return std::unexpected(error_from_transport(std::move(response.error())));
  // A body that broke off counts as empty; the status decides what that means.
  if (response->body_error) return Received{response->status, ""};
  return Received{response->status,
                  text::reply_text(std::move(response->body), response->content_type)};
}

// The status check and the record reading that both operations share.
Result<OpenAIResponse> read_reply(std::uint16_t status, std::string_view body,
                                  const ReplyTexts& texts) {
  // A reply cut short arrives here with an empty body: with status 500 it becomes an API error,
  // with 200 it goes on to the parser.
  if (status < 200 || status > 299)
    return std::unexpected(api_error_from_body(texts.provider, status, body));
  auto response = read_openai_response(body);
  if (!response)
    return fail(ErrorKind::ParseError, fmt::format("{}: {}. Body: {}", texts.parse_error,
                                                   response.error(), reply_excerpt(body)));
  return std::move(*response);
}

Result<std::string> unless_blank(std::string text, const ReplyTexts& texts) {
  // Trimming serves the test alone; text that passes is returned with its outer blanks and line
  // breaks still in place.
  if (text::trim(text).empty()) return fail(ErrorKind::ParseError, std::string(texts.empty));
  return text;
}

}  // namespace

Result<std::string> read_generate_reply(std::uint16_t status, std::string_view body) {
  auto response = read_reply(status, body, kGenerateTexts);
  if (!response) return std::unexpected(std::move(response.error()));
  // An empty list must be caught here, since calling front() on it is undefined.
  if (response->choices.empty())
    return fail(ErrorKind::ParseError, std::string(kGenerateTexts.empty));
  ResponseMessage& message = response->choices.front().message;
  std::string text;
  // The tags count as text, so a reply with reasoning but no content passes the blank check below.
  if (message.reasoning_content && !message.reasoning_content->empty())
    text = fmt::format("<thinking>\n{}\n</thinking>\n\n", *message.reasoning_content);
  if (message.content) text.append(*message.content);
  return unless_blank(std::move(text), kGenerateTexts);
}

Result<std::string> read_ocr_reply(std::uint16_t status, std::string_view body) {
  auto response = read_reply(status, body, kOcrTexts);
  if (!response) return std::unexpected(std::move(response.error()));
  std::string text;
  // No choices and a first choice without content both leave the text empty, so the blank check
  // gives them the same error.
  if (!response->choices.empty() && response->choices.front().message.content)
    text = std::move(*response->choices.front().message.content);
  return unless_blank(std::move(text), kOcrTexts);
}

Result<std::string> CloudLlmProvider::generate(std::string_view system_prompt,
                                               std::string_view user_prompt) const {
  auto received = post_json(*this, generate_request_body(*this, system_prompt, user_prompt));
  if (!received) return std::unexpected(std::move(received.error()));
  return read_generate_reply(received->status, received->body);
}

Result<std::string> CloudLlmProvider::ocr(std::string_view prompt, std::string_view image_base64,
                                          std::string_view mime_type) const {
  auto received = post_json(*this, ocr_request_body(*this, prompt, image_base64, mime_type));
  if (!received) return std::unexpected(std::move(received.error()));
  return read_ocr_reply(received->status, received->body);
}

}  // namespace zelmar::llm

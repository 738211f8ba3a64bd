/*
 * Talks to the cloud account's HTTP API. Each public call shapes a request from the client's base
 * address and timeout, adds the bearer key where the call takes one, and passes it to
 * send_and_parse, which turns the reply into a typed record or an error. No state is kept between
 * calls.
 */
#include "cloud/account_api.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <type_traits>

#include "lib/cloud_bases.hpp"
#include "text/charset.hpp"
#include "text/unicode.hpp"

namespace zelmar::cloud {

namespace {

constexpr std::string_view kProvider = "ZelmarCloud";

platform::HttpRequest request_to(const AccountClient& client, std::string method,
                                 std::string_view path) {
  platform::HttpRequest request;
  request.method = std::move(method);
  // Paths begin with a slash and are appended as they stand, so the base should end without one.
  request.url = client.api_base + std::string(path);
  request.timeout = client.timeout;
  // Lets a body that broke off arrive as body_error beside its status, which send_and_parse
  // depends on.
  request.report_body_errors = true;
  request.reply_headers.emplace_back(kStandinHeader);
  return request;
}

platform::HttpRequest with_bearer(platform::HttpRequest request, std::string_view key) {
  request.headers.emplace_back("Authorization", fmt::format("Bearer {}", key));
  return request;
}

}  // namespace

std::string account_api_base() {
  // A value that is not valid UTF-8 is treated like an unset one and gives the default base.
  if (const char* value = std::getenv("ZELMAR_SIDECAR_BASE"); value && text::is_valid_utf8(value))
    return value;
  return std::string(DEFAULT_CLOUD_API_BASE);
}

Result<AccountClient> cloud_client() { return AccountClient{account_api_base()}; }

template <typename R>
Result<R> send_and_parse(const platform::HttpRequest& request, std::string_view label) {
  auto response = platform::http_send(request);
  if (!response) return std::unexpected(error_from_transport(response.error()));
  // A body that broke off is dropped with its failure; the status still decides.
  const std::string body =
      response->body_error ? std::string()
                           : text::reply_text(std::move(response->body), response->content_type);
  // Checked before parsing, so an error reply needs no valid record: a 402 whose body broke off
  // still becomes an API error, with the text "me: " and nothing after it.
  if (response->status < 200 || response->status > 299)
    return std::unexpected(
        api_error_from_body(kProvider, response->status, fmt::format("{}: {}", label, body)));
  auto record = read_record<R>(body);
  if (!record)
    return fail(ErrorKind::ParseError,
                fmt::format("cloud {} response parse error: {}. Body: {}", label, record.error(),
                            body_for_message<R>(body)));
  // The header's presence alone sets the flag, whatever its value; request_to must have listed it
  // in reply_headers.
  if constexpr (std::is_same_v<R, MeResponse>) {
    record->from_standin = std::ranges::any_of(
        response->headers, [](const auto& header) { return header.first == kStandinHeader; });
  }
  return std::move(*record);
}

// The template's body is in this source file, so a record type used from another one needs its own
// line here or linking fails.
template Result<RegisterResponse> send_and_parse(const platform::HttpRequest&, std::string_view);
template Result<MeResponse> send_and_parse(const platform::HttpRequest&, std::string_view);
template Result<CheckoutResponse> send_and_parse(const platform::HttpRequest&, std::string_view);
template Result<PortalResponse> send_and_parse(const platform::HttpRequest&, std::string_view);

Result<RegisterResponse> register_installation(const AccountClient& client) {
  auto request = request_to(client, "POST", "/api/register");
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = "{}";
  return send_and_parse<RegisterResponse>(request, "register");
}

Result<MeResponse> fetch_me(const AccountClient& client, std::string_view key) {
  return send_and_parse<MeResponse>(with_bearer(request_to(client, "GET", "/api/me"), key), "me");
}

Result<CheckoutResponse> create_topup_checkout(const AccountClient& client, std::string_view key,
                                               std::uint32_t pack) {
  // The pack is an unsigned number, so it needs no URL escaping.
  const auto path = fmt::format("/api/checkout/topup?pack={}", pack);
  return send_and_parse<CheckoutResponse>(with_bearer(request_to(client, "POST", path), key),
                                          "checkout/topup");
}

Result<PortalResponse> fetch_portal(const AccountClient& client, std::string_view key) {
  return send_and_parse<PortalResponse>(with_bearer(request_to(client, "GET", "/api/portal"), key),
                                        "portal");
}

}  // namespace zelmar::cloud

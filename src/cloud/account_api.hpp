#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "cloud/records.hpp"
#include "error.hpp"
#include "platform/http.hpp"

namespace zelmar::cloud {

// What one command (or one whole registration) uses to talk to the account API; made anew for
// every call, never kept.
struct AccountClient {
  std::string api_base;
  // One overall limit per request, from connecting to the last byte of the reply.
  std::chrono::milliseconds timeout{30000};
};

// The account API base: ZELMAR_SIDECAR_BASE when it is set and valid UTF-8, taken unchanged
// (even when empty), else DEFAULT_CLOUD_API_BASE. Read anew on every call.
std::string account_api_base();

// A client for the current base. Building one cannot fail with this HTTP client; the result
// type stays so that callers handle a client that cannot be made ("HTTP client error: {}").
Result<AccountClient> cloud_client();

// The one way the account API is called: sends the request once, then
//   no reply                  -> NetworkError with the client's text;
//   status outside 200..299   -> ApiError("ZelmarCloud", status, "{label}: {body}");
//   body that is not record R -> ParseError "cloud {label} response parse error: {why}. Body:
//   {body}".
// A body that cannot be read counts as empty.
template <typename R>
Result<R> send_and_parse(const platform::HttpRequest& request, std::string_view label);

// POST {base}/api/register with the body {} and no credential.
Result<RegisterResponse> register_installation(const AccountClient& client);
// GET {base}/api/me with the key as bearer.
Result<MeResponse> fetch_me(const AccountClient& client, std::string_view key);
// POST {base}/api/checkout/topup?pack={pack} with the key as bearer and no body.
Result<CheckoutResponse> create_topup_checkout(const AccountClient& client, std::string_view key,
                                               std::uint32_t pack);
// GET {base}/api/portal with the key as bearer.
Result<PortalResponse> fetch_portal(const AccountClient& client, std::string_view key);

}  // namespace zelmar::cloud

#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zelmar::cloud {

// The records the account API answers with. Fields are in the service's declaration order,
// which is also the order in which they are written back to the page. Nothing here interprets
// a value; they mean what the service says they mean.

// The reply to a registration; never handed to the page.
struct RegisterResponse {
  std::string install_id;
  std::string litellm_key;
  std::string proxy_base_url;
  std::string default_model;
};

struct MeResponse {
  std::string install_id;
  double spend_display_eur = 0;
  double max_display_eur = 0;
  double balance_display_eur = 0;
  std::string currency;
  double markup_multiplier = 0;
  std::string default_model;
  bool low_balance = false;
  bool out_of_credit = false;
  // Not from the body: the reply carried the local test stand-in's mark (kStandinHeader). Written
  // to the page as a tenth key "standin": true only when set, so that the window can say it is
  // not talking to the real service.
  bool from_standin = false;
};

// The header with which the local test stand-in of the service marks every reply.
inline constexpr std::string_view kStandinHeader = "X-Zelmar-Standin";

struct CheckoutResponse {
  std::string checkout_url;
  std::string session_id;
};

struct PortalResponse {
  std::string portal_url;
};

// What the page passes on to transcription and report requests; written as
// {"apiKey":…,"endpoint":…}.
struct CloudCredential {
  std::string api_key;
  std::string endpoint;
};

// Reads a reply body as record R: one JSON value, either an object (keys matched exactly,
// unknown keys ignored, every field required, no key twice, no nulls) or an array of exactly
// the field values in declaration order. The error is the reader's description of the fault.
template <typename R>
std::expected<R, std::string> read_record(std::string_view json);

// A reply body as it may appear in an error message: unchanged for records without credentials;
// for RegisterResponse the key's value is replaced by "[redacted]" (the body then in compact
// form), and a body that is not JSON at all is withheld, since it could hold the key too.
template <typename R>
std::string body_for_message(std::string_view body);

// The record as a compact JSON object, keys in declaration order.
template <typename R>
std::string write_record(const R& record);

// The credential object, or `null` when there is none.
std::string write_credential(const std::optional<CloudCredential>& credential);

}  // namespace zelmar::cloud

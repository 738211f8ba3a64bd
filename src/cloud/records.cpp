/*
 * Reads account API replies into records, writes records back as JSON and prepares reply bodies
 * for error messages, all driven by one table of fields per record type. Reader, writer and
 * redaction walk the same Shape table, so a change to a field there reaches all three. Reading
 * takes an object matched by key or an array matched by position, and both hand each value to
 * assign and stop at the first fault. The templates are defined here, so the instantiations at the
 * end decide which record types other files can use.
 */
#include "cloud/records.hpp"

#include <fmt/format.h>
#include <simdjson.h>

#include <algorithm>
#include <array>
#include <variant>

#include "json/parse.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace zelmar::cloud {

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// One field of a record: its JSON key, where its value lives, and whether the value is a
// credential that must never appear in a message.
template <typename R>
struct Field {
  std::string_view name;
  // The alternative held also fixes the JSON type: assign accepts, and write_fields writes, a
  // string, number or boolean according to it.
  std::variant<std::string R::*, double R::*, bool R::*> member;
  // Looked at only by the redaction; write_fields would write a secret field in clear.
  bool secret = false;
};

// Declared without a body, so using a record type that has no table fails to compile.
template <typename R>
struct Shape;

// The array form carries no keys, so the order of entries is part of the format: here index 1 is
// the key, and is_secret_position finds it by that index.
template <>
struct Shape<RegisterResponse> {
  using R = RegisterResponse;
  static constexpr std::string_view name = "RegisterResponse";
  static constexpr std::array<Field<R>, 4> fields = {{
      {"install_id", &R::install_id},
      {"litellm_key", &R::litellm_key, true},
      {"proxy_base_url", &R::proxy_base_url},
      {"default_model", &R::default_model},
  }};
};

// from_standin is left out on purpose of the table's job: a body cannot set it, and a "standin"
// key in a reply is skipped as unknown.
template <>
struct Shape<MeResponse> {
  using R = MeResponse;
  static constexpr std::string_view name = "MeResponse";
  static constexpr std::array<Field<R>, 9> fields = {{
      {"install_id", &R::install_id},
      {"spend_display_eur", &R::spend_display_eur},
      {"max_display_eur", &R::max_display_eur},
      {"balance_display_eur", &R::balance_display_eur},
      {"currency", &R::currency},
      {"markup_multiplier", &R::markup_multiplier},
      {"default_model", &R::default_model},
      {"low_balance", &R::low_balance},
      {"out_of_credit", &R::out_of_credit},
  }};
};

template <>
struct Shape<CheckoutResponse> {
  using R = CheckoutResponse;
  static constexpr std::string_view name = "CheckoutResponse";
  static constexpr std::array<Field<R>, 2> fields = {{
      {"checkout_url", &R::checkout_url},
      {"session_id", &R::session_id},
  }};
};

template <>
struct Shape<PortalResponse> {
  using R = PortalResponse;
  static constexpr std::string_view name = "PortalResponse";
  static constexpr std::array<Field<R>, 1> fields = {{
      {"portal_url", &R::portal_url},
  }};
};

// "struct MeResponse with 9 elements", "struct PortalResponse with 1 element".
template <typename R>
std::string expected_sequence() {
  const std::size_t n = Shape<R>::fields.size();
  return fmt::format("struct {} with {} element{}", Shape<R>::name, n, n == 1 ? "" : "s");
}

// Stores `value` into the field, or describes why it does not fit.
template <typename R>
std::expected<void, std::string> assign(R& record, const Field<R>& field, element value) {
  const auto mistyped = [&](std::string_view expected) {
    return std::unexpected(
        fmt::format("{} for field `{}`", json::invalid_type(value, expected), field.name));
  };
  if (auto* text = std::get_if<std::string R::*>(&field.member)) {
    std::string_view s;
    if (value.get_string().get(s) != simdjson::SUCCESS) return mistyped("a string");
    record.*(*text) = std::string(s);
  } else if (auto* number = std::get_if<double R::*>(&field.member)) {
    // Whole numbers are accepted too, so 5 and 5.0 both become 5.0. UINT64 appears only for values
    // too large for int64; integers beyond 2^53 may be rounded.
    switch (value.type()) {
      case element_type::INT64:
        record.*(*number) = double(int64_t(value.get_int64()));
        break;
      case element_type::UINT64:
        record.*(*number) = double(uint64_t(value.get_uint64()));
        break;
      case element_type::DOUBLE:
        record.*(*number) = double(value.get_double());
        break;
      default:
        return mistyped("f64");
    }
  } else {
    bool b = false;
    if (value.get_bool().get(b) != simdjson::SUCCESS) return mistyped("a boolean");
    record.*std::get<bool R::*>(field.member) = b;
  }
  return {};
}

// Walks the members in the body's order and returns the first fault met, so a duplicate or
// mistyped field is reported before a missing one.
template <typename R>
std::expected<R, std::string> read_object(simdjson::dom::object object) {
  constexpr auto& fields = Shape<R>::fields;
  R record;
  std::array<bool, fields.size()> seen{};
  for (auto member : object) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (member.key != fields[i].name) continue;
      // Checked before assign, so a second value is refused even when it equals the first. Unknown
      // keys never get here and may repeat.
      if (seen[i]) return std::unexpected(fmt::format("duplicate field `{}`", fields[i].name));
      seen[i] = true;
      if (auto ok = assign(record, fields[i], member.value); !ok)
        return std::unexpected(ok.error());
      break;
    }
  }
  // Reports the first gap in table order: {} read as CheckoutResponse gives "missing field
  // `checkout_url`".
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (!seen[i]) return std::unexpected(fmt::format("missing field `{}`", fields[i].name));
  return record;
}

template <typename R>
std::expected<R, std::string> read_array(simdjson::dom::array array) {
  constexpr auto& fields = Shape<R>::fields;
  R record;
  std::size_t i = 0;
  for (element value : array) {
    // Keeps i inside the table when the array is longer; the surplus is caught by the length check
    // below.
    if (i == fields.size()) break;
    if (auto ok = assign(record, fields[i], value); !ok) return std::unexpected(ok.error());
    ++i;
  }
  // Comes after the loop, so a mistyped value is reported before a wrong length. ["a"] read as
  // CheckoutResponse passes the loop and gives "invalid length 1, expected struct CheckoutResponse
  // with 2 elements".
  if (array.size() != fields.size())
    return std::unexpected(
        fmt::format("invalid length {}, expected {}", array.size(), expected_sequence<R>()));
  return record;
}

// Writes keys and values into an object the caller has already begun and must end, which lets
// write_record append a key of its own.
template <typename R>
void write_fields(json::Writer& w, const R& record) {
  for (const auto& field : Shape<R>::fields) {
    w.key(field.name);
    std::visit(
        [&](auto member) {
          using T = std::remove_cvref_t<decltype(record.*member)>;
          if constexpr (std::is_same_v<T, std::string>)
            w.string(record.*member);
          else if constexpr (std::is_same_v<T, double>)
            w.number(record.*member);
          else
            w.boolean(record.*member);
        },
        field.member);
  }
}

constexpr std::string_view kRedacted = "[redacted]";

template <typename R>
bool is_secret_key(std::string_view key) {
  return std::ranges::any_of(Shape<R>::fields,
                             [&](const Field<R>& f) { return f.secret && f.name == key; });
}

// The bound check comes first because the redacted array may be longer than the table.
template <typename R>
bool is_secret_position(std::size_t index) {
  return index < Shape<R>::fields.size() && Shape<R>::fields[index].secret;
}

// The document again with the values of secret fields, in either form, replaced.
template <typename R>
std::string redacted_json(element doc) {
  std::string out;
  json::Writer w(out);
  if (doc.is_object()) {
    w.begin_object();
    for (auto member : doc.get_object()) {
      w.key(member.key);
      if (is_secret_key<R>(member.key))
        w.string(kRedacted);
      else
        w.raw(json::to_json(member.value));
    }
    w.end_object();
  } else if (doc.is_array()) {
    w.begin_array();
    std::size_t i = 0;
    for (element value : doc.get_array()) {
      if (is_secret_position<R>(i++))
        w.string(kRedacted);
      else
        w.raw(json::to_json(value));
    }
    w.end_array();
  } else {
    w.raw(json::to_json(doc));
  }
  return out;
}

}  // namespace

template <typename R>
std::string body_for_message(std::string_view body) {
  // The member pointer serves as the predicate. Records without a secret field skip parsing, so
  // even a malformed body is shown as it came.
  if (std::ranges::none_of(Shape<R>::fields, &Field<R>::secret)) return std::string(body);
  // A blank body can hold no key, so it is returned as it is and not reported as withheld.
  if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) return std::string(body);
  simdjson::dom::parser parser;
  element doc;
  std::string scratch;
  if (json::parse_document(parser, body, doc, scratch) != simdjson::SUCCESS)
    return "[withheld: unreadable reply that may hold a credential]";
  return redacted_json<R>(doc);
}

template <typename R>
std::expected<R, std::string> read_record(std::string_view json) {
  // Tested before parsing so that an empty or blank body gets this message and not the parser's.
  if (json.find_first_not_of(" \t\r\n") == std::string_view::npos)
    return std::unexpected(std::string("EOF while parsing a value"));
  // The element refers to memory the parser owns, so the parser must live until the record has
  // been filled; the record's strings are copies.
  simdjson::dom::parser parser;
  element doc;
  std::string scratch;
  if (auto error = json::parse_document(parser, json, doc, scratch))
    return std::unexpected(fmt::format("invalid JSON: {}", simdjson::error_message(error)));
  switch (doc.type()) {
    case element_type::OBJECT:
      return read_object<R>(doc.get_object());
    case element_type::ARRAY:
      return read_array<R>(doc.get_array());
    // A bare string, number, boolean or null cannot be a record, even one with a single field.
    default:
      return std::unexpected(json::invalid_type(doc, fmt::format("struct {}", Shape<R>::name)));
  }
}

template <typename R>
std::string write_record(const R& record) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  write_fields(w, record);
  // Not in the Shape table, so it is added here after the nine fields, inside the same object, and
  // left out altogether when false.
  if constexpr (std::is_same_v<R, MeResponse>) {
    if (record.from_standin) w.key("standin").boolean(true);
  }
  w.end_object();
  return out;
}

std::string write_credential(const std::optional<CloudCredential>& credential) {
  if (!credential) return "null";
  std::string out;
  json::Writer(out)
      .begin_object()
      .key("apiKey")
      .string(credential->api_key)
      .key("endpoint")
      .string(credential->endpoint)
      .end_object();
  return out;
}

template std::expected<RegisterResponse, std::string> read_record(std::string_view);
template std::expected<MeResponse, std::string> read_record(std::string_view);
template std::expected<CheckoutResponse, std::string> read_record(std::string_view);
template std::expected<PortalResponse, std::string> read_record(std::string_view);
template std::string body_for_message<RegisterResponse>(std::string_view);
template std::string body_for_message<MeResponse>(std::string_view);
template std::string body_for_message<CheckoutResponse>(std::string_view);
template std::string body_for_message<PortalResponse>(std::string_view);
// RegisterResponse has no write_record instantiation, so another file that tries to write one out,
// key included, fails to link.
template std::string write_record(const MeResponse&);
template std::string write_record(const CheckoutResponse&);
template std::string write_record(const PortalResponse&);

}  // namespace zelmar::cloud

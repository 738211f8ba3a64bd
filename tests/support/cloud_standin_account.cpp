#include "support/cloud_standin_account.hpp"

#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <string_view>

#include "json/writer.hpp"

namespace zelmar::testing {

namespace {

// As a script's "portal" value this selects the 404 reply instead of serving as a URL, and it is
// also the detail text of that reply.
constexpr std::string_view kNoCustomerYet = "no_customer_yet";

bool is_status_member(std::string_view key) {
  return key == "balance" || key == "low_balance" || key == "out_of_credit";
}

// Needs a key that is_status_member accepts: whatever is neither "balance" nor "low_balance" is
// written to out_of_credit.
std::optional<std::string> read_status_member(std::string_view key, simdjson::dom::element value,
                                              AccountStatus& status) {
  if (key == "balance") {
    if (value.get_double().get(status.balance) != simdjson::SUCCESS)
      return "\"balance\" must be a number";
  } else {
    bool& flag = key == "low_balance" ? status.low_balance : status.out_of_credit;
    if (value.get_bool().get(flag) != simdjson::SUCCESS)
      return fmt::format("\"{}\" must be true or false", key);
  }
  return std::nullopt;
}

std::optional<std::string> read_topup(simdjson::dom::element value, AccountScript& script) {
  simdjson::dom::object object;
  if (value.get_object().get(object) != simdjson::SUCCESS) return "\"topup\" must be an object";
  // Members the top-up leaves out keep their value from before it: with balance 0 and low_balance
  // true, a topup of {"balance": 5} credits 5 but still reports low_balance true.
  AccountStatus credited = script.status;
  for (auto field : object) {
    const std::string_view key = field.key;
    if (is_status_member(key)) {
      if (auto problem = read_status_member(key, field.value, credited)) return problem;
    } else if (key == "credit_after_polls") {
      int64_t count = 0;
      if (field.value.get_int64().get(count) != simdjson::SUCCESS || count < 0)
        return "\"credit_after_polls\" must be a count";
      script.credit_after_polls = static_cast<int>(count);
    } else {
      return fmt::format("unknown topup member \"{}\"", key);
    }
  }
  script.credited = credited;
  return std::nullopt;
}

std::string me_body(const AccountStatus& status) {
  std::string out;
  json::Writer(out)
      .begin_object()
      .key("install_id")
      .string("standin-install-0001")
      .key("spend_display_eur")
      .number(1.25)
      .key("max_display_eur")
      .number(10.0)
      .key("balance_display_eur")
      .number(status.balance)
      .key("currency")
      .string("eur")
      .key("markup_multiplier")
      .number(1.0)
      .key("default_model")
      .string("claude-opus-4-6")
      .key("low_balance")
      .boolean(status.low_balance)
      .key("out_of_credit")
      .boolean(status.out_of_credit)
      .end_object();
  return out;
}

// The account as the service keeps it: the status, and once a checkout was started, the
// status polls counted until the payment is credited.
struct AccountState {
  std::mutex mutex;
  AccountScript script;
  // Empty while no checkout is pending; 0 means one was started and no status poll has come since.
  std::optional<int> polls_since_checkout;
};

}  // namespace

// Members read before a failure stay in `script`, so the caller must discard it when a reason
// comes back.
std::optional<std::string> read_account_script(simdjson::dom::element value,
                                               AccountScript& script) {
  simdjson::dom::object object;
  if (value.get_object().get(object) != simdjson::SUCCESS) return "\"account\" must be an object";
  // The status first, so that a top-up's credited status starts from it.
  for (auto field : object) {
    const std::string_view key = field.key;
    if (is_status_member(key)) {
      if (auto problem = read_status_member(key, field.value, script.status)) return problem;
    } else if (key != "topup" && key != "portal") {
      return fmt::format("unknown account member \"{}\"", key);
    }
  }
  simdjson::dom::element member;
  // A lookup error here means the key is absent, which leaves the script without a credited
  // status.
  if (object["topup"].get(member) == simdjson::SUCCESS) {
    if (auto problem = read_topup(member, script)) return problem;
  }
  if (object["portal"].get(member) == simdjson::SUCCESS) {
    std::string_view text;
    if (member.get_string().get(text) != simdjson::SUCCESS) return "\"portal\" must be a string";
    script.portal = std::string(text);
  }
  return std::nullopt;
}

void install_account(CloudStandin& standin, const AccountScript& script) {
  auto state = std::make_shared<AccountState>();
  state->script = script;
  const std::string base = standin.base_url();

  standin.script_handler(CloudRoute::Me, [state](const RecordedRequest&) {
    std::lock_guard lock(state->mutex);
    auto& polls = state->polls_since_checkout;
    if (polls && state->script.credited) {
      // The check comes before the increment, so a count of 2 gives two polls with the old status
      // and credits on the third; 0 credits on the first poll after checkout.
      if (*polls >= state->script.credit_after_polls) {
        state->script.status = *state->script.credited;
        // Clearing both makes the credit happen once; a later checkout starts a count again but
        // finds nothing to credit.
        state->script.credited.reset();
        polls.reset();
      } else {
        ++*polls;
      }
    }
    return StandinReply(200, me_body(state->script.status));
  });
  standin.script_handler(CloudRoute::Topup, [state, &standin](const RecordedRequest& request) {
    {
      std::lock_guard lock(state->mutex);
      if (!state->polls_since_checkout) state->polls_since_checkout = 0;
    }
    return standin.default_reply(CloudRoute::Topup, request);
  });
  standin.script_handler(CloudRoute::Portal, [state, base](const RecordedRequest&) {
    std::lock_guard lock(state->mutex);
    const auto& portal = state->script.portal;
    if (portal && *portal == kNoCustomerYet)
      return StandinReply(404, fmt::format(R"({{"detail":{}}})", json::quote(kNoCustomerYet)));
    const std::string url = portal ? *portal : base + "/standin/portal";
    return StandinReply(200, fmt::format(R"({{"portal_url":{}}})", json::quote(url)));
  });
}

std::optional<std::string> read_chat_answer(simdjson::dom::element value, StandinReply& reply) {
  simdjson::dom::object object;
  if (value.get_object().get(object) != simdjson::SUCCESS)
    return "\"chat_answer\" must be an object";
  std::string_view content;
  std::string_view reasoning;
  // Tells an empty "reasoning", which is still sent, from an absent one, which leaves
  // "reasoning_content" out. Absent "content" is sent as an empty string.
  bool has_reasoning = false;
  for (auto field : object) {
    const std::string_view key = field.key;
    if (key == "content") {
      if (field.value.get_string().get(content) != simdjson::SUCCESS)
        return "\"content\" must be a string";
    } else if (key == "reasoning") {
      if (field.value.get_string().get(reasoning) != simdjson::SUCCESS)
        return "\"reasoning\" must be a string";
      has_reasoning = true;
    } else {
      return fmt::format("unknown chat_answer member \"{}\"", key);
    }
  }
  std::string body;
  json::Writer w(body);
  w.begin_object().key("id").string("chatcmpl-standin").key("object").string("chat.completion");
  w.key("created").number(0).key("model").string("claude-opus-4-6");
  w.key("choices").begin_array().begin_object().key("index").number(0);
  w.key("message").begin_object().key("role").string("assistant").key("content").string(content);
  if (has_reasoning) w.key("reasoning_content").string(reasoning);
  w.end_object().key("finish_reason").string("stop").end_object().end_array();
  w.end_object();
  reply = StandinReply(200, std::move(body));
  return std::nullopt;
}

}  // namespace zelmar::testing

#pragma once

// Scripting of the stand-in's account and chat answers in the terms an end-to-end test thinks
// in: a balance with its flags, a top-up that the service credits after some status polls, the
// billing portal's answer, and a chat answer with or without the model's reasoning.

#include <simdjson.h>

#include <optional>
#include <string>

#include "support/cloud_standin.hpp"

namespace zelmar::testing {

struct AccountStatus {
  double balance = 8.75;
  bool low_balance = false;
  bool out_of_credit = false;
};

struct AccountScript {
  AccountStatus status;
  // The status once a top-up has been paid, and how many status requests after the checkout
  // still show the old one.
  std::optional<AccountStatus> credited;
  int credit_after_polls = 0;
  // "no_customer_yet" makes the portal refuse as the service does before a first payment;
  // any other text is the portal address; none keeps the stand-in's own address.
  std::optional<std::string> portal;
};

// Reads the value of an "account" key of a script document:
//   {"balance": 2.5, "low_balance": true, "out_of_credit": false,
//    "topup": {"balance": 27.5, "credit_after_polls": 2}, "portal": "no_customer_yet"}
// Every member is optional. Returns the reason when the value is unusable.
std::optional<std::string> read_account_script(simdjson::dom::element value, AccountScript& script);

// Answers the status, top-up and portal routes from `script` until those routes are scripted
// otherwise or the stand-in is reset.
void install_account(CloudStandin& standin, const AccountScript& script);

// Reads the value of a "chat_answer" key: {"content": "...", "reasoning": "..."}, reasoning
// optional; gives the chat-completions reply that carries them.
std::optional<std::string> read_chat_answer(simdjson::dom::element value, StandinReply& reply);

}  // namespace zelmar::testing

#pragma once

#include <simdjson.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "error.hpp"
#include "lib/app_handle.hpp"
#include "lib/app_state.hpp"

namespace zelmar {

// What goes back to the page: the result's JSON (ok) or the rejection's JSON (a ZelmarError
// object, or a plain JSON string for the dispatcher's own refusals).
struct Reply {
  bool ok = true;
  std::string json;

  static Reply resolve(std::string json) { return {true, std::move(json)}; }
  static Reply null() { return {true, "null"}; }
  static Reply text(std::string_view value);
  static Reply error(const ZelmarError& error) { return {false, error_to_json(error)}; }
  static Reply refuse(std::string_view message);
};

// Body results: null for Result<void>, a JSON string for text, raw JSON for `json` results.
Reply reply_null(const Result<void>& result);
Reply reply_text(const Result<std::string>& result);
Reply reply_json(const Result<std::string>& result);

template <typename T>
using Arg = std::expected<T, Reply>;

// Reads one command's arguments from the page's JSON object, in the order the body asks for
// them; each failure is the complete refusal for the page.
class ArgReader {
 public:
  ArgReader(std::string_view command, std::string& args_json);

  Arg<std::string> text(std::string_view key);
  Arg<std::optional<std::string>> optional_text(std::string_view key);
  Arg<std::uint32_t> u32(std::string_view key);
  Arg<std::int64_t> i64(std::string_view key);
  Arg<double> f64(std::string_view key);
  Arg<bool> boolean(std::string_view key);
  Arg<std::optional<bool>> optional_boolean(std::string_view key);
  // Any JSON value; absent and null are none. The element lives as long as this reader.
  Arg<std::optional<simdjson::dom::element>> optional_any(std::string_view key);
  // The member itself, for record readers; refuses an absent member.
  Arg<simdjson::dom::element> required(std::string_view key);

  // "invalid args `{key}` for command `{command}`: {reason}".
  Reply refuse(std::string_view key, std::string_view reason) const;

  std::string_view command() const { return command_; }

 private:
  Arg<std::optional<simdjson::dom::element>> member(std::string_view key);

  std::string_view command_;
  simdjson::dom::parser parser_;
  std::string scratch_;
  // The argument object, when the arguments are one.
  std::optional<simdjson::dom::element> object_;
};

struct CommandContext {
  AppHandle& app;
  AppState& state;
};

using CommandBody = std::function<Reply(ArgReader& args, CommandContext& ctx)>;

class CommandTable {
 public:
  void add(std::string name, CommandBody body);
  const CommandBody* find(std::string_view name) const;
  std::size_t size() const { return bodies_.size(); }

 private:
  std::unordered_map<std::string, CommandBody> bodies_;
};

// Runs every call as its own task on a thread of its own: no call waits for another,
// however long one blocks.
class Dispatcher {
 public:
  using ReplyFn = std::function<void(Reply)>;

  Dispatcher(CommandTable table, AppHandle& app, AppState& state);
  // Waits for calls still running, so their context outlives them.
  ~Dispatcher();

  // An unknown name is refused at once with "Command {} not found"; any other call replies
  // later from its task.
  void invoke(std::string name, std::string args_json, ReplyFn reply);

  // Blocking helper for tests and tools.
  Reply call(std::string name, std::string args_json);

 private:
  CommandTable table_;
  AppHandle& app_;
  AppState& state_;
  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t running_ = 0;
};

}  // namespace zelmar

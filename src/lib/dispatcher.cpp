/*
 * Runs named commands on threads of their own and turns their results into JSON replies. invoke
 * finds the body, starts a detached thread and hands the body an ArgReader over the arguments plus
 * a CommandContext with the application and its state; call wraps invoke for callers that want to
 * wait. The typed ArgReader getters return either a value or a ready refusal that the body can
 * pass on. running_, guarded by mutex_, counts started commands so that the destructor can wait
 * for them. Commands are registered before the table moves into the dispatcher, because threads
 * keep pointers to its bodies.
 */
#include "lib/dispatcher.hpp"

#include <fmt/format.h>

#include <future>
#include <limits>
#include <memory>
#include <system_error>
#include <thread>

#include "json/parse.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace zelmar {

using simdjson::dom::element;
using simdjson::dom::element_type;

Reply Reply::text(std::string_view value) { return {true, json::quote(value)}; }
Reply Reply::refuse(std::string_view message) { return {false, json::quote(message)}; }

Reply reply_null(const Result<void>& result) {
  return result ? Reply::null() : Reply::error(result.error());
}
Reply reply_text(const Result<std::string>& result) {
  return result ? Reply::text(*result) : Reply::error(result.error());
}
// The string must already be JSON, since nothing here quotes it as reply_text does.
Reply reply_json(const Result<std::string>& result) {
  return result ? Reply::resolve(*result) : Reply::error(result.error());
}

ArgReader::ArgReader(std::string_view command, std::string& args_json) : command_(command) {
  // simdjson reads past the end of its input; giving the text room avoids a second copy.
  args_json.reserve(args_json.size() + simdjson::SIMDJSON_PADDING);
  element doc;
  if (json::parse_document(parser_, static_cast<const std::string&>(args_json), doc, scratch_) !=
      simdjson::SUCCESS)
    return;
  // Arguments that fail to parse or are not an object leave object_ empty; no error is raised
  // here, but required keys then count as missing and optional ones as absent.
  if (doc.is_object()) object_ = doc;
}

Reply ArgReader::refuse(std::string_view key, std::string_view reason) const {
  return Reply::refuse(
      fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason));
}

// Callers read the outer result without checking it, so absence has to be an empty optional and
// not an error.
Arg<std::optional<element>> ArgReader::member(std::string_view key) {
  if (!object_) return std::nullopt;
  return json::member(*object_, key);
}

Arg<element> ArgReader::required(std::string_view key) {
  auto m = member(key);
  if (!*m)
    return std::unexpected(
        refuse(key, fmt::format("command {} missing required key {}", command_, key)));
  // A key that is present but null gets this far; the typed getters then refuse it as the wrong
  // type.
  return **m;
}

Arg<std::string> ArgReader::text(std::string_view key) {
  auto v = required(key);
  if (!v) return std::unexpected(v.error());
  std::string_view s;
  if (v->get_string().get(s) != simdjson::SUCCESS)
    return std::unexpected(refuse(key, json::invalid_type(*v, "a string")));
  return std::string(s);
}

Arg<std::optional<std::string>> ArgReader::optional_text(std::string_view key) {
  auto v = member(key);
  // Absent and null mean the same here, but a value of another type is still refused.
  if (!*v || (*v)->is_null()) return std::nullopt;
  std::string_view s;
  if ((*v)->get_string().get(s) != simdjson::SUCCESS)
    return std::unexpected(refuse(key, json::invalid_type(**v, "a string")));
  return std::string(s);
}

namespace {

// Integers must be written without fraction or exponent and lie in [lo, hi].
template <typename T>
std::expected<T, std::string> read_integer(element v, std::string_view expected) {
  switch (v.type()) {
    case element_type::INT64: {
      const int64_t n = v.get_int64();
      // For u32 the lower bound is 0, so -1 is refused, and so is 4294967296. The n > 0 test keeps
      // negative numbers out of the unsigned comparison, where they would look huge.
      if (n < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
          (n > 0 && static_cast<uint64_t>(n) > std::numeric_limits<T>::max()))
        return std::unexpected(json::invalid_value(v, expected));
      return static_cast<T>(n);
    }
    case element_type::UINT64: {
      const uint64_t n = v.get_uint64();
      // simdjson uses this type only for numbers above the int64 range, so 9223372036854775808 is
      // refused for i64 too.
      if (n > static_cast<uint64_t>(std::numeric_limits<T>::max()))
        return std::unexpected(json::invalid_value(v, expected));
      return static_cast<T>(n);
    }
    // 5.0 arrives as a double and is refused even though its value is whole.
    default:
      return std::unexpected(json::invalid_type(v, expected));
  }
}

}  // namespace

Arg<std::uint32_t> ArgReader::u32(std::string_view key) {
  auto v = required(key);
  if (!v) return std::unexpected(v.error());
  auto n = read_integer<std::uint32_t>(*v, "u32");
  if (!n) return std::unexpected(refuse(key, n.error()));
  return *n;
}

Arg<std::int64_t> ArgReader::i64(std::string_view key) {
  auto v = required(key);
  if (!v) return std::unexpected(v.error());
  auto n = read_integer<std::int64_t>(*v, "i64");
  if (!n) return std::unexpected(refuse(key, n.error()));
  return *n;
}

Arg<double> ArgReader::f64(std::string_view key) {
  auto v = required(key);
  if (!v) return std::unexpected(v.error());
  switch (v->type()) {
    case element_type::INT64:
      // Whole numbers are accepted, so 3 reads as 3.0; beyond 2^53 the conversion may round.
      return static_cast<double>(int64_t(v->get_int64()));
    case element_type::UINT64:
      return static_cast<double>(uint64_t(v->get_uint64()));
    case element_type::DOUBLE:
      return double(v->get_double());
    default:
      return std::unexpected(refuse(key, json::invalid_type(*v, "f64")));
  }
}

Arg<bool> ArgReader::boolean(std::string_view key) {
  auto v = required(key);
  if (!v) return std::unexpected(v.error());
  bool b = false;
  if (v->get_bool().get(b) != simdjson::SUCCESS)
    return std::unexpected(refuse(key, json::invalid_type(*v, "a boolean")));
  return b;
}

Arg<std::optional<bool>> ArgReader::optional_boolean(std::string_view key) {
  auto v = member(key);
  if (!*v || (*v)->is_null()) return std::nullopt;
  bool b = false;
  if ((*v)->get_bool().get(b) != simdjson::SUCCESS)
    return std::unexpected(refuse(key, json::invalid_type(**v, "a boolean")));
  return b;
}

// The element points into this reader's parser, so it must not be used after the reader is gone.
Arg<std::optional<element>> ArgReader::optional_any(std::string_view key) {
  auto v = member(key);
  if (!*v || (*v)->is_null()) return std::nullopt;
  return *v;
}

void CommandTable::add(std::string name, CommandBody body) {
  // A second registration under the same name replaces the first.
  bodies_.insert_or_assign(std::move(name), std::move(body));
}

const CommandBody* CommandTable::find(std::string_view name) const {
  auto it = bodies_.find(std::string(name));
  return it == bodies_.end() ? nullptr : &it->second;
}

Dispatcher::Dispatcher(CommandTable table, AppHandle& app, AppState& state)
    : table_(std::move(table)), app_(app), state_(state) {}

// Blocks until the last command has replied and left the count. Destroying the dispatcher from a
// command body or its reply would wait for itself forever.
Dispatcher::~Dispatcher() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return running_ == 0; });
}

void Dispatcher::invoke(std::string name, std::string args_json, ReplyFn reply) {
  const CommandBody* body = table_.find(name);
  if (!body) {
    // An unknown name is answered on the caller's own thread, before anything is counted.
    reply(Reply::refuse(fmt::format("Command {} not found", name)));
    return;
  }
  {
    std::lock_guard lock(mutex_);
    // Counted before the thread exists, so the destructor cannot miss a command that is still
    // starting.
    ++running_;
  }
  // Kept apart from the thread's closure: a thread that cannot start must still answer.
  auto shared_reply = std::make_shared<ReplyFn>(std::move(reply));
  try {
    // name is copied, not moved, because the handler below still needs it for its message.
    std::thread([this, body, name, args = std::move(args_json), shared_reply]() mutable {
      Reply result;
      try {
        ArgReader reader(name, args);
        CommandContext ctx{app_, state_};
        result = (*body)(reader, ctx);
      } catch (const std::exception& e) {
        // An exception leaving a detached thread would end the process, so it becomes an error
        // reply instead.
        result = Reply::error(ZelmarError::of(ErrorKind::InternalError, e.what()));
      }
      (*shared_reply)(std::move(result));
      std::lock_guard lock(mutex_);
      // The count falls after the reply has run, so the destructor also waits for the callback.
      // Notifying under the lock keeps idle_ from being destroyed in the middle of the call.
      if (--running_ == 0) idle_.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    {
      std::lock_guard lock(mutex_);
      // The thread never ran, so its count is taken back here, and the reply goes out on the
      // caller's thread.
      if (--running_ == 0) idle_.notify_all();
    }
    (*shared_reply)(Reply::error(ZelmarError::of(
        ErrorKind::InternalError,
        fmt::format("Failed to start command {}: {}", name, os_error_text(e.code())))));
  }
}

Reply Dispatcher::call(std::string name, std::string args_json) {
  std::promise<Reply> promise;
  auto future = promise.get_future();
  invoke(std::move(name), std::move(args_json),
         [&promise](Reply r) { promise.set_value(std::move(r)); });
  // Waits for the reply, which keeps the promise alive while the command thread still refers to
  // it. For an unknown name the promise is already filled.
  return future.get();
}

}  // namespace zelmar

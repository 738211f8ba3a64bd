/*
 * Carries messages between the page and the process. `append` gathers a command's argument text
 * under the call's id, and `invoke` joins it with the tail and hands it to the dispatcher. A
 * facility call arrives whole, passes the permission check, and is then handled here if it
 * concerns events or passed on to the facilities. Answers that may come from other threads return
 * through the poster and are sent only while the document that made the call is still current.
 * Gathered text, refusal marks and listeners belong to one document and go when `reset_page` runs.
 */
#include "shell/bridge.hpp"

#include <fmt/format.h>
#include <simdjson.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

#include "json/writer.hpp"
#include "shell/page_origin.hpp"

namespace zelmar::shell {

namespace {

constexpr std::string_view kWindowLabel = "main";

// Event names as the page may use them: letters, digits, '-', '/', ':' and '_'.
bool valid_event_name(std::string_view name) {
  // `all_of` is true for an empty range, so the empty name has to be ruled out first.
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '/' || c == ':' || c == '_';
  });
}

// Appends by explicit length, so a NUL character inside the text is kept and does not cut it
// short.
void append_utf8(std::string& out, const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  out.append(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

}  // namespace

Bridge::Bridge(Dispatcher& dispatcher, Facilities& facilities,
               const permissions::PermissionTables& tables, std::function<QUrl()> page_url,
               QObject* parent)
    : QObject(parent),
      dispatcher_(dispatcher),
      facilities_(facilities),
      tables_(tables),
      page_url_(std::move(page_url)),
      poster_(std::make_shared<MainThreadPoster>(this)) {}

// Unfinished answers share ownership of the poster and carry a plain `this`, so they can outlive
// the bridge. Once detached, the poster drops what they post instead of running it on a destroyed
// object.
Bridge::~Bridge() { poster_->detach(); }

// Raising the number makes every answer captured under the old one stale. `next_listener_` is left
// running, so an id handed to the earlier document cannot name a listener of the new one.
void Bridge::reset_page() {
  ++document_;
  pending_args_.clear();
  too_long_.clear();
  listeners_.clear();
}

bool Bridge::has_listener(const std::string& event) const {
  return std::ranges::any_of(listeners_, [&](const auto& entry) { return entry.second == event; });
}

// One signal goes out however many listeners share the event name.
void Bridge::deliver_event(const std::string& event, const std::string& payload_json) {
  if (!has_listener(event)) return;
  Q_EMIT notified(QString::fromStdString(event), QString::fromStdString(payload_json));
}

// The document's number is captured when the call is made and compared when the answer arrives. If
// call 7 is made in document 2 and the page then reloads, `document_` is 3 and the late answer is
// dropped, so the new page cannot take it for its own call 7.
std::function<void(Reply)> Bridge::answer_later(int call) {
  return [poster = poster_, this, call, document = document_](Reply reply) {
    // Runs on the bridge's thread, so the bridge is still there and `document_` is current.
    poster->post([this, call, document, reply = std::move(reply)] {
      if (document == document_) answer(call, reply);
    });
  };
}

void Bridge::answer(int call, const Reply& reply) {
  Q_EMIT replied(call, reply.ok, QString::fromStdString(reply.json));
}

void Bridge::refuse_on_failure(int call, const std::function<void()>& work) {
  // Whatever one message does, the window goes on serving the others.
  try {
    work();
  } catch (const std::exception& e) {
    // Text left here would stay until the page changes, or be put in front of a later call that
    // uses the same id.
    pending_args_.erase(call);
    answer(call, Reply::refuse(fmt::format("The call failed: {}", e.what())));
  } catch (...) {
    pending_args_.erase(call);
    answer(call, Reply::refuse("The call failed"));
  }
}

// The limit test is negated so that a NaN length, for which each comparison is false, is refused
// too. No answer is sent from here for a text that is too long: the call is only marked, and
// `invoke` sends the refusal.
void Bridge::append(int call, const QJsonValue& piece, double total_length) {
  refuse_on_failure(call, [&] {
    // Must come before the lookup below, which would create a new entry for a call already given
    // up.
    if (too_long_.contains(call)) return;
    std::string& args = pending_args_[call];
    const QString text = piece.toString();
    // The page names the length; neither a wrong nor an absurd one may decide what is held.
    if (!(total_length <= kMaxArgumentLength) ||
        args.size() + static_cast<std::size_t>(text.size()) > kMaxArgumentLength) {
      pending_args_.erase(call);
      too_long_.insert(call);
      return;
    }
    // Room is taken once, on the first piece, so later pieces need not move a long text again. A
    // zero or negative length passes the test above and reserves nothing.
    if (args.empty() && total_length > 0) {
      // Pure ASCII text takes one byte per unit; room for the JSON reader's padding as well.
      args.reserve(static_cast<std::size_t>(total_length) + simdjson::SIMDJSON_PADDING);
    }
    append_utf8(args, text);
  });
}

void Bridge::invoke(int call, const QString& command, const QString& args_tail) {
  refuse_on_failure(call, [&] {
    std::string name = command.toStdString();
    // Erasing both tests the mark and clears it, so the id can be used again.
    if (too_long_.erase(call) > 0) {
      return answer(call, Reply::refuse(fmt::format(
                              "Command {} refused: its arguments are longer than {} characters",
                              name, kMaxArgumentLength)));
    }
    std::string args;
    // The text is taken out of the map before the origin is checked, so a call refused below
    // leaves nothing behind. A short command has no entry, and its tail is the whole text.
    if (auto it = pending_args_.find(call); it != pending_args_.end()) {
      args = std::move(it->second);
      pending_args_.erase(it);
    }
    append_utf8(args, args_tail);
    // Asked anew for each call, since the view may have moved to another address since the last
    // one.
    const QUrl url = page_url_();
    if (!is_page_origin(url)) {
      return answer(call, Reply::refuse(fmt::format("Command {} is not allowed from {}", name,
                                                    url.toString().toStdString())));
    }
    dispatcher_.invoke(std::move(name), std::move(args), answer_later(call));
  });
}

void Bridge::facility(int call, const QString& operation_text, const QString& args_json) {
  refuse_on_failure(call, [&] { run_facility(call, operation_text, args_json); });
}

// The permission check comes before the arguments are parsed, and it covers the event operations
// handled here as well as those passed on.
void Bridge::run_facility(int call, const QString& operation_text, const QString& args_json) {
  const std::string operation = operation_text.toStdString();
  const QUrl url = page_url_();
  const std::string url_text = url.toString().toStdString();
  const permissions::Caller caller{kWindowLabel, kWindowLabel, is_page_origin(url), url_text};
  if (auto refusal = permissions::check_permission(tables_, caller, operation))
    return answer(call, Reply::refuse(*refusal));

  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(args_json.toUtf8(), &error);
  // A JSON array also parses as a document, hence the second test. Empty text is refused as well,
  // so an operation without arguments still needs "{}".
  if (error.error != QJsonParseError::NoError || !document.isObject()) {
    return answer(
        call, Reply::refuse(fmt::format("invalid args for {}: expected a JSON object", operation)));
  }
  const QJsonObject args = document.object();
  if (operation == "event:listen") return answer(call, listen(args));
  if (operation == "event:unlisten") return answer(call, unlisten(args));
  if (operation == "event:emit" || operation == "event:emit_to")
    return answer(call, emit_event(args));
  facilities_.call(operation, args, answer_later(call));
}

// The answer is the new listener's id, which the page must keep to unlisten. A missing or non-text
// event reads as an empty name and is refused.
Reply Bridge::listen(const QJsonObject& args) {
  const std::string event = args.value(QLatin1String("event")).toString().toStdString();
  if (!valid_event_name(event))
    return Reply::refuse(fmt::format("invalid event name \"{}\"", event));
  const int id = next_listener_++;
  listeners_.emplace(id, event);
  return Reply::resolve(std::to_string(id));
}

Reply Bridge::unlisten(const QJsonObject& args) {
  // Ids start at 1, so the fallback -1 matches no listener; a missing or unknown id removes
  // nothing and still succeeds.
  listeners_.erase(args.value(QLatin1String("eventId")).toInt(-1));
  return Reply::null();
}

Reply Bridge::emit_event(const QJsonObject& args) {
  const std::string event = args.value(QLatin1String("event")).toString().toStdString();
  if (!valid_event_name(event))
    return Reply::refuse(fmt::format("invalid event name \"{}\"", event));
  const QJsonValue payload = args.value(QLatin1String("payload"));
  // Stands for a null or missing payload. QJsonDocument holds only an object or an array at its
  // top, so text, booleans and numbers are written out one by one below.
  std::string payload_json = "null";
  if (payload.isObject() || payload.isArray()) {
    const QJsonDocument doc =
        payload.isObject() ? QJsonDocument(payload.toObject()) : QJsonDocument(payload.toArray());
    payload_json = doc.toJson(QJsonDocument::Compact).toStdString();
  } else if (payload.isString()) {
    payload_json = json::quote(payload.toString().toStdString());
  } else if (payload.isBool()) {
    payload_json = payload.toBool() ? "true" : "false";
  } else if (payload.isDouble()) {
    payload_json = json::format_double(payload.toDouble());
  }
  deliver_event(event, payload_json);
  return Reply::null();
}

}  // namespace zelmar::shell

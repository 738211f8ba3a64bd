#pragma once

#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "lib/dispatcher.hpp"
#include "lib/permissions.hpp"
#include "shell/facilities.hpp"
#include "shell/main_thread_poster.hpp"

namespace zelmar::shell {

// The one object the page talks to over the web channel. Commands go to the dispatcher
// unchecked; the window's own facilities pass the permission tables first. Every call carries
// an id chosen by the page and is answered exactly once through `replied`, on the window's
// thread, whenever its work ends; the window never waits for a command. Events reach the page
// through `notified` while at least one listener waits for them.
//
// A command's argument object travels as JSON text, so it is encoded once on the page and read
// once here; long texts come in pieces (`append`) ahead of the call itself.
class Bridge : public QObject {
  Q_OBJECT

 public:
  // `page_url` tells where the calling document comes from.
  Bridge(Dispatcher& dispatcher, Facilities& facilities,
         const permissions::PermissionTables& tables, std::function<QUrl()> page_url,
         QObject* parent = nullptr);
  ~Bridge() override;

  // For threads that answer later; dropped once the bridge is gone.
  PosterPtr poster() const { return poster_; }

  // A new document replaced the page: pieces of unfinished calls and listeners are dropped, and
  // answers to calls of the earlier document are never delivered.
  void reset_page();

  // Sends an event to the page when some listener waits for it.
  void deliver_event(const std::string& event, const std::string& payload_json);

  bool has_listener(const std::string& event) const;

  // Argument texts longer than this many UTF-16 code units are refused: far beyond the longest
  // recording the page sends, and short of what one message could make the process hold.
  static constexpr std::size_t kMaxArgumentLength = std::size_t{1} << 30;

  // A piece of a command's argument text; `total_length` is the whole text's length in UTF-16
  // code units. A piece never ends inside a surrogate pair.
  Q_INVOKABLE void append(int call, const QJsonValue& piece, double total_length);
  // Runs a command with the argument text: the pieces appended so far followed by `args_tail`.
  Q_INVOKABLE void invoke(int call, const QString& command, const QString& args_tail);
  // Calls a facility operation ("dialog:open") with a JSON object of arguments.
  Q_INVOKABLE void facility(int call, const QString& operation, const QString& args_json);

 Q_SIGNALS:
  void replied(int call, bool ok, const QString& json);
  void notified(const QString& event, const QString& payload_json);

 private:
  // A thread-safe answer for one call of the current document.
  std::function<void(Reply)> answer_later(int call);
  void answer(int call, const Reply& reply);
  // Runs one message's work; an exception in it becomes the call's refusal.
  void refuse_on_failure(int call, const std::function<void()>& work);
  void run_facility(int call, const QString& operation, const QString& args_json);
  Reply listen(const QJsonObject& args);
  Reply unlisten(const QJsonObject& args);
  Reply emit_event(const QJsonObject& args);

  Dispatcher& dispatcher_;
  Facilities& facilities_;
  const permissions::PermissionTables& tables_;
  std::function<QUrl()> page_url_;
  PosterPtr poster_;
  std::uint64_t document_ = 0;
  std::map<int, std::string> pending_args_;
  // Calls whose arguments grew too long; their pieces are dropped and the call is refused.
  std::set<int> too_long_;
  std::map<int, std::string> listeners_;  // listener id → event name
  int next_listener_ = 1;
};

}  // namespace zelmar::shell

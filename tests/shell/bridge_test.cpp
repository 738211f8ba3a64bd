/*
 * Drives a Bridge with a real Dispatcher, Facilities and permission tables, and watches what comes
 * out through two signal spies. Calls enter through append, invoke and facility; results leave as
 * replied signals and events as notified signals. Command bodies run on other threads and their
 * answers come back through the Qt event loop, so a test has to process events before it looks at
 * the spies. The page's address, the gate and the dispatcher are fixture members that single tests
 * change midway.
 */
#include "shell/bridge.hpp"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QThread>
#include <QWidget>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include "app/app_handle.hpp"
#include "lib/permissions.hpp"
#include "qt_application.hpp"
#include "shell/page_event_sink.hpp"
#include "support/fake_sidecar.hpp"
#include "support/recording_event_sink.hpp"

namespace zelmar::shell {
namespace {

using testing::process_events_until;

// Holds command bodies until the test lets them go.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    // The predicate makes the order irrelevant: a body that arrives after open() passes at once,
    // and a spurious wake-up goes back to waiting.
    opened_cv_.wait(lock, [&] { return open_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    // The gate is never shut again, so one call releases every waiter and all later ones.
    opened_cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_cv_;
  bool open_ = false;
};

// The json field is the raw JSON text of the reply, so a text result keeps its quotes: the text
// quick compares equal to "quick" with the quotes included.
struct Answer {
  bool ok;
  std::string json;
  bool operator==(const Answer&) const = default;
};

void PrintTo(const Answer& answer, std::ostream* out) {
  *out << (answer.ok ? "ok " : "refused ") << answer.json;
}

class BridgeTest : public testing::QtApplicationTest {
 protected:
  // This body runs before the members are destroyed. Destroying dispatcher_ waits for its tasks,
  // so a wait command still held by the gate, for instance after a failed ASSERT, would otherwise
  // block the teardown for good.
  ~BridgeTest() override { gate_.open(); }

  // Called from the initialiser of dispatcher_, while the fixture is still being built. The bodies
  // capture this and use gate_ and body_thread_, which must therefore stay declared above
  // dispatcher_.
  CommandTable table() {
    CommandTable commands;
    commands.add("echo", [this](ArgReader& args, CommandContext&) -> Reply {
      // Written on the thread that runs the body; the test reads it only after the answer to that
      // call has arrived.
      body_thread_ = std::this_thread::get_id();
      auto text = args.text("text");
      if (!text) return text.error();
      return Reply::text(*text);
    });
    commands.add("wait", [this](ArgReader&, CommandContext&) {
      gate_.wait();
      return Reply::text("waited");
    });
    commands.add("fail", [](ArgReader&, CommandContext&) {
      return Reply::error(ZelmarError::of(ErrorKind::ConfigError, "not_registered"));
    });
    return commands;
  }

  // The answer to `call`, once it arrived.
  std::optional<Answer> answer(int call) {
    std::optional<Answer> found;
    // Each round searches the recorded replies from the start, so an answer that came in earlier,
    // while another call was awaited, is found too. If the wait ends without a match, the result
    // stays empty.
    process_events_until([&] {
      for (const QList<QVariant>& reply : replies_) {
        // A replied signal carries the call number, the success flag and the JSON text, in that
        // order.
        if (reply.at(0).toInt() == call)
          found = Answer{reply.at(1).toBool(), reply.at(2).toString().toStdString()};
      }
      return found.has_value();
    });
    return found;
  }

  // Looks only at replies already delivered and processes no events, so it never gives a pending
  // answer a chance to arrive.
  bool answered(int call) const {
    return std::ranges::any_of(replies_,
                               [&](const QList<QVariant>& r) { return r.at(0).toInt() == call; });
  }

  // A call without an answer comes back as a refusal reading "no answer". Tests of refused
  // operations therefore also look for the operation's name in the text.
  Answer facility(int call, const char* operation, const char* args = "{}") {
    bridge_.facility(call, QString::fromLatin1(operation), QString::fromUtf8(args));
    return answer(call).value_or(Answer{false, "no answer"});
  }

  std::vector<std::pair<std::string, std::string>> notifications() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const QList<QVariant>& n : notified_)
      out.emplace_back(n.at(0).toString().toStdString(), n.at(1).toString().toStdString());
    return out;
  }

  // The order of these members matters: they are built from the top down and destroyed from the
  // bottom up. The spies go before the bridge, the bridge before the dispatcher it refers to, and
  // the dispatcher before the state and the gate its commands use.
  Gate gate_;
  std::thread::id body_thread_;
  zelmar::testing::FakeSidecar sidecar_;
  zelmar::testing::RecordingEventSink sink_;
  AppHandle app_ = system_app_handle(sidecar_, sink_);
  AppState state_;
  std::unique_ptr<Dispatcher> dispatcher_ = std::make_unique<Dispatcher>(table(), app_, state_);
  permissions::PermissionTables tables_ = permissions::build_permission_tables();
  QWidget window_;
  Facilities facilities_{AppInfo{"Zelmar Zevuruvov", "0.1.5", "com.morvalintex.zelmar-zevuruvov"},
                         tables_, &window_, sidecar_, [](const std::string&) { return true; }};
  QUrl page_url_{QStringLiteral("zelmar://localhost/")};
  // The address is handed over as a function, so a test can assign page_url_ after the bridge is
  // built and the next call is judged by the new address.
  Bridge bridge_{*dispatcher_, facilities_, tables_, [this] { return page_url_; }};
  QSignalSpy replies_{&bridge_, &Bridge::replied};
  QSignalSpy notified_{&bridge_, &Bridge::notified};
};

TEST_F(BridgeTest, ACommandRunsOffTheWindowThreadAndAnswersOnIt) {
  std::optional<Qt::HANDLE> answered_on;
  // Connected without a context object, the lambda runs directly on whichever thread emits the
  // signal, so the recorded id is that of the emitting thread.
  QObject::connect(&bridge_, &Bridge::replied, [&] { answered_on = QThread::currentThreadId(); });
  bridge_.invoke(1, QStringLiteral("echo"), QStringLiteral(R"({"text":"é ✓ \" \\"})"));
  EXPECT_EQ(answer(1), (Answer{true, R"("é ✓ \" \\")"}));
  EXPECT_NE(body_thread_, std::this_thread::get_id());
  EXPECT_EQ(answered_on, QThread::currentThreadId());
}

TEST_F(BridgeTest, ArgumentPiecesAreJoinedInTheirOrderBeforeTheCall) {
  const QString json = QStringLiteral(R"({"text":"añb✓c😀d"})");
  // Pieces end anywhere but inside a surrogate pair.
  bridge_.append(2, json.left(11), json.size());
  bridge_.append(2, json.mid(11, 3), json.size());
  bridge_.invoke(2, QStringLiteral("echo"), json.mid(14));
  EXPECT_EQ(answer(2), (Answer{true, R"("añb✓c😀d")"}));
}

TEST_F(BridgeTest, AnAbsurdArgumentLengthIsRefusedAndTheWindowCarriesOn) {
  const QString refused = QStringLiteral(
      R"("Command echo refused: its arguments are longer than 1073741824 characters")");
  // A length no process could hold, and one that is no number at all.
  for (const double total : {1e12, std::numeric_limits<double>::quiet_NaN()}) {
    bridge_.append(20, QStringLiteral(R"({"text":)"), total);
    bridge_.append(20, QStringLiteral(R"("x")"), total);
    bridge_.invoke(20, QStringLiteral("echo"), QStringLiteral("}"));
    EXPECT_EQ(answer(20), (Answer{false, refused.toStdString()}));
    // Both rounds use call number 20. Without clearing, the second round would find the reply of
    // the first and pass without a new one.
    replies_.clear();
  }
  bridge_.invoke(21, QStringLiteral("echo"), QStringLiteral(R"({"text":"still here"})"));
  EXPECT_EQ(answer(21), (Answer{true, R"("still here")"}));
}

TEST_F(BridgeTest, RefusalsArePlainTextsAndBodyErrorsAreErrorObjects) {
  // Command names are case-sensitive: Echo is unknown although echo is registered.
  bridge_.invoke(3, QStringLiteral("Echo"), QStringLiteral("{}"));
  // The missing argument is noticed inside the body, through args.text, yet it reaches the page as
  // a plain text like the unknown command. Only the ZelmarError from fail becomes an object with
  // message and type.
  bridge_.invoke(4, QStringLiteral("echo"), QStringLiteral("{}"));
  bridge_.invoke(5, QStringLiteral("fail"), QStringLiteral("{}"));
  EXPECT_EQ(answer(3), (Answer{false, R"("Command Echo not found")"}));
  EXPECT_EQ(answer(4), (Answer{false,
                               "\"invalid args `text` for command `echo`: command echo "
                               "missing required key text\""}));
  EXPECT_EQ(answer(5), (Answer{false, R"({"message":"not_registered","type":"ConfigError"})"}));
}

TEST_F(BridgeTest, ABlockedCommandHoldsUpNeitherTheWindowNorOtherCommands) {
  // The blocked call is made first, so if commands ran one after another, call 7 could not be
  // answered before the gate opens.
  bridge_.invoke(6, QStringLiteral("wait"), QStringLiteral("{}"));
  bridge_.invoke(7, QStringLiteral("echo"), QStringLiteral(R"({"text":"quick"})"));
  EXPECT_EQ(answer(7), (Answer{true, R"("quick")"}));
  EXPECT_FALSE(answered(6));
  gate_.open();
  EXPECT_EQ(answer(6), (Answer{true, R"("waited")"}));
}

TEST_F(BridgeTest, AnswersForAReplacedDocumentAreDropped) {
  // Leaves a piece behind that no invoke ever picks up, so the reset also happens with arguments
  // half collected.
  bridge_.append(8, QStringLiteral(R"({"text":)"), 20);
  bridge_.invoke(9, QStringLiteral("wait"), QStringLiteral("{}"));
  // The reset must come before the gate opens: call 9 then finishes after its document is gone.
  bridge_.reset_page();
  gate_.open();
  // Waits for every command's task, so the answer of call 9 has been handed over.
  dispatcher_.reset();
  // Delivers whatever the finished task posted, so a reply that was wrongly let through would be
  // in the spy by now. The bridge still refers to the destroyed dispatcher, so nothing may be
  // invoked from here on.
  QCoreApplication::sendPostedEvents();
  EXPECT_FALSE(answered(9));
  EXPECT_EQ(replies_.size(), 0);
}

TEST_F(BridgeTest, CommandsAndFacilitiesAreRefusedToForeignContent) {
  page_url_ = QUrl(QStringLiteral("https://example.com/page"));
  bridge_.invoke(10, QStringLiteral("echo"), QStringLiteral(R"({"text":"x"})"));
  EXPECT_EQ(answer(10),
            (Answer{false, R"("Command echo is not allowed from https://example.com/page")"}));
  const Answer version = facility(11, "app:version");
  EXPECT_FALSE(version.ok);
  EXPECT_NE(version.json.find("app:version"), std::string::npos) << version.json;
}

TEST_F(BridgeTest, FacilitiesAnswerOnlyWhatThePageIsGranted) {
  EXPECT_EQ(facility(12, "app:version"), (Answer{true, R"("0.1.5")"}));
  for (const char* refused : {"window:set_title", "window:close", "shell:spawn", "app:hide"}) {
    const Answer answer = facility(13, refused, R"({"value":"x"})");
    EXPECT_FALSE(answer.ok) << refused;
    EXPECT_NE(answer.json.find(refused), std::string::npos) << answer.json;
  }
  EXPECT_EQ(facility(14, "app:version", "[1,2]"),
            (Answer{false, R"("invalid args for app:version: expected a JSON object")"}));
  // The refused window:set_title must have had no effect on the real widget either.
  EXPECT_EQ(window_.windowTitle(), QString());
}

// Of five deliveries two get through. The first comes before anyone listens,
// transcription-progress has no listener, and the last comes after both have left. The "null"
// arrives once although two listeners are registered, and "1" still arrives because one of them
// remains.
TEST_F(BridgeTest, EventsReachThePageOnlyWhileSomeoneListens) {
  bridge_.deliver_event("cloud-ready", "null");
  const Answer first = facility(20, "event:listen", R"({"event":"cloud-ready"})");
  const Answer second = facility(21, "event:listen", R"({"event":"cloud-ready"})");
  ASSERT_TRUE(first.ok && second.ok);
  // The answer to event:listen is the listener's id, spliced into event:unlisten below. Distinct
  // ids let one listener leave without taking the other along.
  EXPECT_NE(first.json, second.json);
  bridge_.deliver_event("cloud-ready", "null");
  bridge_.deliver_event("transcription-progress", R"({"done":1,"total":2})");
  facility(22, "event:unlisten",
           (R"({"event":"cloud-ready","eventId":)" + first.json + "}").c_str());
  bridge_.deliver_event("cloud-ready", "1");
  facility(23, "event:unlisten",
           (R"({"event":"cloud-ready","eventId":)" + second.json + "}").c_str());
  bridge_.deliver_event("cloud-ready", "2");

  using Event = std::pair<std::string, std::string>;
  EXPECT_EQ(notifications(), (std::vector<Event>{{"cloud-ready", "null"}, {"cloud-ready", "1"}}));
  EXPECT_FALSE(facility(24, "event:listen", R"({"event":"bad name!"})").ok);
}

TEST_F(BridgeTest, APageEmitReachesItsListenersWithThePayload) {
  ASSERT_TRUE(facility(30, "event:listen", R"({"event":"ping"})").ok);
  EXPECT_EQ(facility(31, "event:emit", R"({"event":"ping","payload":{"n":[1,"a"]}})"),
            (Answer{true, "null"}));
  EXPECT_EQ(notifications(),
            (std::vector<std::pair<std::string, std::string>>{{"ping", R"({"n":[1,"a"]})"}}));
}

TEST_F(BridgeTest, ANewDocumentStartsWithoutListeners) {
  ASSERT_TRUE(facility(40, "event:listen", R"({"event":"cloud-ready"})").ok);
  bridge_.reset_page();
  bridge_.deliver_event("cloud-ready", "null");
  EXPECT_TRUE(notifications().empty());
}

TEST_F(BridgeTest, NativeEventsFromAnyThreadArriveOnTheWindowThreadWhileAttached) {
  PageEventSink sink;
  ASSERT_TRUE(facility(50, "event:listen", R"({"event":"transcription-progress"})").ok);
  auto emit_from_worker = [&](const char* payload) {
    // Joining makes sure emit has returned before the test goes on, so each event clearly falls
    // before attach, between attach and detach, or after detach.
    std::thread([&] { sink.emit("transcription-progress", payload); }).join();
  };
  emit_from_worker(R"({"done":0,"total":3})");
  sink.attach(bridge_.poster(), [this](const std::string& event, const std::string& payload) {
    bridge_.deliver_event(event, payload);
  });
  emit_from_worker(R"({"done":1,"total":3})");
  EXPECT_TRUE(process_events_until([&] { return notified_.size() == 1; }));
  sink.detach();
  emit_from_worker(R"({"done":2,"total":3})");
  // Gives an event posted after detach the chance to arrive, so that its absence below means
  // something. Only the payload with done 1 may be there.
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(notifications(), (std::vector<std::pair<std::string, std::string>>{
                                 {"transcription-progress", R"({"done":1,"total":3})"}}));
}

}  // namespace
}  // namespace zelmar::shell

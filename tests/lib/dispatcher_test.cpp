/*
 * Runs commands through a dispatcher and compares the replies, to pin how names are looked up, how
 * typed arguments are read and on which threads bodies run. Most tests share a fixture whose
 * dispatcher serves a table of small probe commands; the two threading tests build their own table
 * and reuse only the fixture's app handle and state. Replies are compared as JSON text, so the
 * wording, the quoting and the number format all count.
 */
#include "lib/dispatcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>

#include "app/app_handle.hpp"
#include "json/writer.hpp"
#include "support/child_process.hpp"
#include "support/command_harness.hpp"

namespace zelmar {
namespace {

// A table of probe commands that echo what their readers produced.
CommandTable probe_table() {
  CommandTable t;
  t.add("probe_u32", [](ArgReader& a, CommandContext&) {
    auto n = a.u32("pack");
    // A failed read becomes the reply itself, so the refusal text seen by the tests is the
    // reader's own.
    return n ? Reply::resolve(std::to_string(*n)) : n.error();
  });
  t.add("probe_i64", [](ArgReader& a, CommandContext&) {
    auto n = a.i64("sysLeadMs");
    return n ? Reply::resolve(std::to_string(*n)) : n.error();
  });
  t.add("probe_f64", [](ArgReader& a, CommandContext&) {
    auto n = a.f64("maxFileSizeMb");
    // Written as a floating point number even when whole: an argument of 24 comes back as 24.0.
    return n ? Reply::resolve(json::format_double(*n)) : n.error();
  });
  t.add("probe_order", [](ArgReader& a, CommandContext&) {
    // Each reader is checked before the next one runs, so the first bad argument in this order
    // decides the reply. With provider missing and endpoint set to 5, the refusal names provider.
    auto provider = a.text("provider");
    if (!provider) return provider.error();
    auto endpoint = a.optional_text("endpoint");
    // Two layers are at work here: the outer result fails on a wrong type such as 5, while the
    // inner optional is empty for both null and an absent key. Only the second case turns into
    // "none" below.
    if (!endpoint) return endpoint.error();
    auto language = a.optional_text("language");
    if (!language) return language.error();
    auto flag = a.boolean("delete");
    if (!flag) return flag.error();
    return Reply::text(*provider + "|" + endpoint->value_or("none") + "|" +
                       language->value_or("none") + "|" + (*flag ? "true" : "false"));
  });
  t.add("probe_fail", [](ArgReader&, CommandContext&) {
    // An error raised by a body is sent as an object with message and type, whereas a refused
    // argument is sent as a plain JSON string.
    return Reply::error(ZelmarError::of(ErrorKind::ConfigError, "not_registered"));
  });
  return t;
}

// Members are built in the order they are declared. The app handle takes the runner and the event
// sink, and the dispatcher takes the handle and the state, so moving one of them above what it
// uses would hand over an object that is not built yet.
class DispatcherTest : public ::testing::Test {
 protected:
  platform::SystemProcessRunner runner_;
  testing::RecordingEventSink events_;
  AppHandle app_ = system_app_handle(runner_, events_);
  AppState state_;
  Dispatcher dispatcher_{probe_table(), app_, state_};
};

TEST_F(DispatcherTest, ACommandWhoseThreadCannotStartIsAnsweredWithTheReason) {
  const int status = testing::run_without_room_for_threads([this] {
    // probe_fail would answer with a ConfigError of its own, so the InternalError expected here
    // can only stand for a body that was not run. The reply is judged inside the lambda because
    // the helper hands back just a status.
    Reply r = dispatcher_.call("probe_fail", "{}");
    return !r.ok &&
           r.json ==
               R"j({"message":"Failed to start command probe_fail: Resource temporarily unavailable (os error 11)","type":"InternalError"})j";
  });
  EXPECT_EQ(status, 0) << "the call should have been answered with the thread's failure";
}

// One call and its complete reply. Accepted calls are in the table as well, with ok set to true,
// so that each limit can be tested from both sides.
struct RefusalCase {
  const char* name;
  const char* command;
  const char* args;
  bool ok;
  const char* json;
};

class DispatcherReplies : public DispatcherTest,
                          public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(DispatcherReplies, MatchTheReadersRules) {
  const auto& c = GetParam();
  Reply r = dispatcher_.call(c.command, c.args);
  EXPECT_EQ(r.ok, c.ok);
  EXPECT_EQ(r.json, c.json);
}

// Numbers are judged by form and then by range. For a u32, 16384.0 is refused as a floating point
// although it is whole, 4294967295 is accepted, and 4294967296 and -1 are refused as values. An
// integer too big for 64 bits is read as a floating point, hence 1e23 in the message. Arguments
// the command does not read are not checked, so the same huge number under another key does no
// harm. Command names must match exactly, including case and blanks.
INSTANTIATE_TEST_SUITE_P(
    Table, DispatcherReplies,
    ::testing::Values(
        RefusalCase{"UnknownName", "probe_U32", "{}", false, R"("Command probe_U32 not found")"},
        RefusalCase{"TrailingBlank", "probe_u32 ", "{}", false,
                    R"("Command probe_u32  not found")"},
        RefusalCase{"U32Whole", "probe_u32", R"({"pack":25})", true, "25"},
        RefusalCase{
            "HugeIntegerIsAFloat", "probe_u32", R"({"pack":99999999999999999999999})", false,
            R"("invalid args `pack` for command `probe_u32`: invalid type: floating point `1e23`, expected u32")"},
        RefusalCase{"HugeIntegerElsewhereIsIgnored", "probe_u32",
                    R"({"pack":25,"x":99999999999999999999999})", true, "25"},
        RefusalCase{"RepeatedKeyTakesLast", "probe_u32", R"({"pack":1,"pack":2})", true, "2"},
        RefusalCase{"U32Max", "probe_u32", R"({"pack":4294967295})", true, "4294967295"},
        RefusalCase{
            "U32Fraction", "probe_u32", R"({"pack":25.5})", false,
            R"("invalid args `pack` for command `probe_u32`: invalid type: floating point `25.5`, expected u32")"},
        RefusalCase{
            "U32WholeFloat", "probe_u32", R"({"pack":16384.0})", false,
            R"("invalid args `pack` for command `probe_u32`: invalid type: floating point `16384.0`, expected u32")"},
        RefusalCase{
            "U32Negative", "probe_u32", R"({"pack":-1})", false,
            R"("invalid args `pack` for command `probe_u32`: invalid value: integer `-1`, expected u32")"},
        RefusalCase{
            "U32TooBig", "probe_u32", R"({"pack":4294967296})", false,
            R"("invalid args `pack` for command `probe_u32`: invalid value: integer `4294967296`, expected u32")"},
        RefusalCase{
            "U32String", "probe_u32", R"({"pack":"25"})", false,
            R"("invalid args `pack` for command `probe_u32`: invalid type: string \"25\", expected u32")"},
        RefusalCase{
            "U32Missing", "probe_u32", R"({"other":1})", false,
            R"("invalid args `pack` for command `probe_u32`: command probe_u32 missing required key pack")"},
        RefusalCase{
            "U32Null", "probe_u32", R"({"pack":null})", false,
            R"("invalid args `pack` for command `probe_u32`: invalid type: null, expected u32")"},
        RefusalCase{
            "NotAnObject", "probe_u32", "[25]", false,
            R"("invalid args `pack` for command `probe_u32`: command probe_u32 missing required key pack")"},
        RefusalCase{"I64Negative", "probe_i64", R"({"sysLeadMs":-1500})", true, "-1500"},
        RefusalCase{
            "I64TooBig", "probe_i64", R"({"sysLeadMs":9223372036854775808})", false,
            R"("invalid args `sysLeadMs` for command `probe_i64`: invalid value: integer `9223372036854775808`, expected i64")"},
        RefusalCase{"F64Integer", "probe_f64", R"({"maxFileSizeMb":24})", true, "24.0"},
        RefusalCase{"F64Exponent", "probe_f64", R"({"maxFileSizeMb":2.5e1})", true, "25.0"},
        RefusalCase{
            "F64Bool", "probe_f64", R"({"maxFileSizeMb":true})", false,
            R"("invalid args `maxFileSizeMb` for command `probe_f64`: invalid type: boolean `true`, expected f64")"},
        RefusalCase{"OptionalsNullAndAbsent", "probe_order",
                    R"({"provider":"p","endpoint":null,"delete":false,"extra":[1]})", true,
                    R"("p|none|none|false")"},
        RefusalCase{
            "OptionalWrongType", "probe_order", R"({"provider":"p","endpoint":5,"delete":false})",
            false,
            R"("invalid args `endpoint` for command `probe_order`: invalid type: integer `5`, expected a string")"},
        RefusalCase{
            "FirstFailureDecides", "probe_order", R"({"endpoint":5,"delete":"x"})", false,
            R"("invalid args `provider` for command `probe_order`: command probe_order missing required key provider")"},
        RefusalCase{
            "RequiredTextNull", "probe_order", R"({"provider":null})", false,
            R"("invalid args `provider` for command `probe_order`: invalid type: null, expected a string")"},
        RefusalCase{
            "BooleanFromMap", "probe_order", R"({"provider":"p","delete":{}})", false,
            R"("invalid args `delete` for command `probe_order`: invalid type: map, expected a boolean")"},
        RefusalCase{"BodyError", "probe_fail", "{}", false,
                    R"({"message":"not_registered","type":"ConfigError"})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DispatcherTest, BlockingCommandsNeverDelayOneAnother) {
  // Every call blocks until all of them have started: with any fixed worker pool smaller than
  // the number of calls this would never finish.
  constexpr int kCalls = 64;
  // Counts down once for each call, so the bodies are released together when the 64th one arrives.
  std::latch all_started(kCalls);
  CommandTable table;
  table.add("block", [&all_started](ArgReader&, CommandContext&) {
    all_started.arrive_and_wait();
    return Reply::null();
  });
  Dispatcher dispatcher(std::move(table), app_, state_);
  // Replies may come in on several threads at once, so the count is atomic.
  std::atomic<int> replies = 0;
  std::promise<void> done;
  for (int i = 0; i < kCalls; ++i)
    dispatcher.invoke("block", "{}", [&](Reply) {
      // The increment gives each callback a different number, so just one of them sees 64. That
      // matters because a promise throws if it is set a second time.
      if (++replies == kCalls) done.set_value();
    });
  // The callbacks hold references to replies and done, and the bodies to the latch. Returning
  // before the last reply is counted would leave them with destroyed locals.
  done.get_future().wait();
  EXPECT_EQ(replies.load(), kCalls);
}

TEST_F(DispatcherTest, RunsBodiesOffTheCallersThread) {
  CommandTable table;
  table.add("where", [](ArgReader&, CommandContext&) {
    // A thread id has no direct text form here, so its hash is sent as a decimal number.
    return Reply::text(std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id())));
  });
  Dispatcher dispatcher(std::move(table), app_, state_);
  Reply r = dispatcher.call("where", "{}");
  // The reply is a JSON string, so the caller's own number is quoted too. Without the quotes the
  // two texts would differ even if the body had run on this thread.
  EXPECT_NE(r.json,
            "\"" + std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id())) + "\"");
}

}  // namespace
}  // namespace zelmar

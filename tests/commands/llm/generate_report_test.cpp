#include "commands/llm/generate_report.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <vector>

#include "json/writer.hpp"
#include "support/cloud_standin.hpp"
#include "support/command_harness.hpp"

namespace zelmar::commands {
namespace {

// The application's real command table behind a dispatcher, as the page reaches it.
class GenerateReportCommand : public ::testing::Test {
 protected:
  Reply call(const std::string& args) { return harness_.call("generate_report", args); }

  testing::CommandHarness harness_;
};

// Every required argument, valid, with `changes` ("key", raw JSON) replacing or adding members.
using Members = std::vector<std::pair<std::string, std::string>>;

// Values are raw JSON, so text needs its own quotes, as in R"("k")", and a wrong type can be
// passed as easily as a right one.
std::string args(const Members& changes = {}) {
  std::vector<std::pair<std::string, std::string>> members = {{"provider", R"("zelmar-cloud")"},
                                                              {"model", R"("claude-opus-4-6")"},
                                                              {"apiKey", R"("k")"},
                                                              {"maxTokens", "16384"},
                                                              {"temperature", "0.4"},
                                                              {"systemPrompt", R"("S")"},
                                                              {"userPrompt", R"("U")"}};
  for (const auto& [key, value] : changes) {
    // The search runs afresh for each change, so a key given twice ends with its last value: an
    // `endpoint` is appended the first time and overwritten the second. sent_body depends on this.
    auto it = std::ranges::find(members, key, &std::pair<std::string, std::string>::first);
    if (it != members.end())
      it->second = value;
    else
      members.emplace_back(key, value);
  }
  std::string json = "{";
  for (const auto& [key, value] : members) {
    // A length above 1 means a member already follows the opening brace, so a comma is due.
    if (json.size() > 1) json += ",";
    json += json::quote(key) + ":" + value;
  }
  return json + "}";
}

// Builds the bare JSON string used for refused arguments. Pass the reason unescaped, because the
// quoting step turns "0.4" into \"0.4\".
std::string refusal(std::string_view key, std::string_view reason) {
  return json::quote("invalid args `" + std::string(key) +
                     "` for command `generate_report`: " + std::string(reason));
}

// Uses the program's own conversion, so the tables check kind and text;
// ServiceFailuresReachThePageAsErrorObjects spells out an error object literally.
std::string error_json(ErrorKind kind, std::string message) {
  return error_to_json(ZelmarError::of(kind, std::move(message)));
}

// Also serves as a sign of acceptance: cases that expect this reply show that their other
// arguments got through the decoding and the provider check.
const std::string kMissingEndpoint =
    error_json(ErrorKind::ConfigError,
               "Zelmar Cloud requires an endpoint URL. Set it in Settings \u2192 API Keys.");

// One call that must fail, with its complete argument text and the complete reply.
struct CallCase {
  const char* name;
  std::string args;
  std::string reply;  // the rejection's JSON
};

class GenerateReportRefusal : public GenerateReportCommand,
                              public ::testing::WithParamInterface<CallCase> {};

TEST_P(GenerateReportRefusal, RejectsWithoutSending) {
  const Reply reply = call(GetParam().args);
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.json, GetParam().reply);
}

// Arguments are decoded in a fixed order and the first failure is reported. In the first case
// maxTokens is named although temperature is bad too and the prompts are absent, and provider "x"
// draws no complaint because decoding precedes that check. A fraction is refused even when it is
// zero, and 4294967296 is one more than a u32 can hold. The array [1] has no keys, so the first
// one looked up, provider, counts as missing.
INSTANTIATE_TEST_SUITE_P(
    Arguments, GenerateReportRefusal,
    ::testing::Values(
        CallCase{"MissingMaxTokensWhateverFollows",
                 R"({"provider":"x","model":"m","apiKey":"k","temperature":"bad"})",
                 refusal("maxTokens", "command generate_report missing required key maxTokens")},
        CallCase{"MaxTokensWithAFraction", args({{"maxTokens", "16384.0"}}),
                 refusal("maxTokens", "invalid type: floating point `16384.0`, expected u32")},
        CallCase{"NegativeMaxTokens", args({{"maxTokens", "-1"}}),
                 refusal("maxTokens", "invalid value: integer `-1`, expected u32")},
        CallCase{"MaxTokensBeyondU32", args({{"maxTokens", "4294967296"}}),
                 refusal("maxTokens", "invalid value: integer `4294967296`, expected u32")},
        CallCase{"TemperatureAsText", args({{"temperature", R"("0.4")"}}),
                 refusal("temperature", "invalid type: string \"0.4\", expected f64")},
        CallCase{"NullProvider", args({{"provider", "null"}}),
                 refusal("provider", "invalid type: null, expected a string")},
        CallCase{"FirstFailingKeyDecides", args({{"apiKey", "1"}, {"maxTokens", "-1"}}),
                 refusal("apiKey", "invalid type: integer `1`, expected a string")},
        CallCase{"ThinkingAsNumber", args({{"thinking", "5"}}),
                 refusal("thinking", "invalid type: integer `5`, expected a string")},
        CallCase{"ExtendedContextAsText", args({{"extendedContext", R"("yes")"}}),
                 refusal("extendedContext", "invalid type: string \"yes\", expected a boolean")},
        CallCase{"EndpointAsNumber", args({{"endpoint", "1"}}),
                 refusal("endpoint", "invalid type: integer `1`, expected a string")},
        CallCase{"ServerPromptModelAsList", args({{"serverPromptModel", R"([])"}}),
                 refusal("serverPromptModel", "invalid type: sequence, expected a string")},
        CallCase{"NotAnObject", "[1]",
                 refusal("provider", "command generate_report missing required key provider")}),
    [](const auto& info) { return std::string(info.param.name); });

// These arguments decode, so the later checks decide: first the provider, lower-cased but not
// trimmed, then the endpoint, then the building of the request. Lower-casing covers Unicode:
// U+0130 becomes "i" plus the combining dot U+0307, bytes CC 87. In the last case the JSON escapes
// decode to a real line break, which a header value cannot contain.
INSTANTIATE_TEST_SUITE_P(
    Checks, GenerateReportRefusal,
    ::testing::Values(
        CallCase{"OtherProviderInLowerCase",
                 args({{"provider", R"("OpenAI")"}, {"endpoint", R"("http://127.0.0.1:1/v1")"}}),
                 error_json(ErrorKind::UnknownProvider, "openai")},
        CallCase{"EmptyProvider", args({{"provider", R"("")"}}),
                 error_json(ErrorKind::UnknownProvider, "")},
        CallCase{"BlankAroundProvider", args({{"provider", R"(" Zelmar-Cloud")"}}),
                 error_json(ErrorKind::UnknownProvider, " zelmar-cloud")},
        CallCase{"ProviderCheckedBeforeEndpoint", args({{"provider", R"("\u0130")"}}),
                 error_json(ErrorKind::UnknownProvider, "i\xCC\x87")},
        CallCase{"CapitalProviderWithoutEndpoint", args({{"provider", R"("ZELMAR-CLOUD")"}}),
                 kMissingEndpoint},
        CallCase{"NullEndpoint", args({{"endpoint", "null"}}), kMissingEndpoint},
        CallCase{"EmptyEndpoint", args({{"endpoint", R"("")"}}), kMissingEndpoint},
        CallCase{"IntegerTemperatureAccepted", args({{"temperature", "1"}}), kMissingEndpoint},
        CallCase{
            "AnyPromptVariablesAccepted",
            args({{"promptVariables", R"({"a":[1,{"b":null}]})"}, {"extendedContext", "null"}}),
            kMissingEndpoint},
        // Left with "/chat/completions" alone, which no client can send.
        CallCase{"EndpointOfSlashesOnly", args({{"endpoint", R"("///")"}}),
                 error_json(ErrorKind::NetworkError, "builder error")},
        CallCase{
            "KeyThatCannotBeAHeader",
            args({{"endpoint", R"("http://127.0.0.1:1/v1")"}, {"apiKey", R"("k\r\nX-Other: 1")"}}),
            error_json(ErrorKind::NetworkError, "builder error")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChatCompletionsUrl, DropsTrailingSlashesOnly) {
  EXPECT_EQ(chat_completions_url("http://127.0.0.1:8080/v1"),
            "http://127.0.0.1:8080/v1/chat/completions");
  EXPECT_EQ(chat_completions_url("http://127.0.0.1:8080/v1///"),
            "http://127.0.0.1:8080/v1/chat/completions");
  // The space is the last character, so there is no trailing slash to drop, and the space itself
  // is kept.
  EXPECT_EQ(chat_completions_url("http://h/v1 "), "http://h/v1 /chat/completions");
  // Dropping the lone slash leaves an empty base, the same outcome as the "///" case above.
  EXPECT_EQ(chat_completions_url("/"), "/chat/completions");
}

// The command against the cloud stand-in: what reaches the service, and what comes back.
class GenerateReportWire : public GenerateReportCommand {
 protected:
  void SetUp() override { ASSERT_TRUE(standin_.start()); }

  // Already quoted, ready to be used as a member value in args().
  std::string endpoint() const { return json::quote(standin_.base_url() + "/v1"); }

  // The body the service received for a call with these changes; the call must succeed.
  std::string sent_body(const Members& changes) {
    // Clears what earlier calls left behind, so that one test can call this repeatedly and still
    // find exactly one request.
    standin_.reset();
    // The default goes first so that an `endpoint` among the changes overrides it.
    Members all{{"endpoint", endpoint()}};
    all.insert(all.end(), changes.begin(), changes.end());
    const Reply reply = call(args(all));
    EXPECT_TRUE(reply.ok) << reply.json;
    const auto requests = standin_.requests(testing::CloudRoute::Chat);
    // Avoids front() on an empty list and makes the caller's comparison fail with a readable text
    // such as "0 requests".
    if (requests.size() != 1) return std::to_string(requests.size()) + " requests";
    return requests.front().body;
  }

  testing::CloudStandin standin_;
};

const std::string kPageDefaultBody =
    R"({"max_tokens":16384,"messages":[{"content":"S","role":"system"},)"
    R"({"content":"U","role":"user"}],"model":"claude-opus-4-6",)"
    R"("temperature":0.4000000059604645})";

// Optional arguments given as null count as absent: the body equals the one the other tests get
// without naming them.
TEST_F(GenerateReportWire, PageDefaultRequestAnswersWithTheModelsText) {
  const Reply reply = call(args({{"thinking", "null"},
                                 {"effort", "null"},
                                 {"extendedContext", "null"},
                                 {"promptId", "null"},
                                 {"endpoint", endpoint()}}));
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.json, R"("Stand-in summary.")");
  const auto requests = standin_.requests(testing::CloudRoute::Chat);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/v1/chat/completions");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer k");
  EXPECT_EQ(requests[0].body, kPageDefaultBody);
}

// The endpoint works here, so the empty record shows that the refusal itself kept the request from
// going out.
TEST_F(GenerateReportWire, RefusedArgumentsSendNothing) {
  for (const char* tokens : {"16384.0", "-1"}) {
    const Reply reply = call(args({{"maxTokens", tokens}, {"endpoint", endpoint()}}));
    EXPECT_FALSE(reply.ok);
    EXPECT_TRUE(reply.json.starts_with(R"("invalid args `maxTokens`)")) << reply.json;
  }
  EXPECT_TRUE(standin_.requests().empty());
}

TEST_F(GenerateReportWire, TrailingSlashesAndExtendedContextChangeNothing) {
  EXPECT_EQ(sent_body({{"endpoint", json::quote(standin_.base_url() + "/v1///")}}),
            kPageDefaultBody);
  EXPECT_EQ(standin_.requests().back().path, "/v1/chat/completions");
  for (const char* flag : {"true", "false"})
    EXPECT_EQ(sent_body({{"extendedContext", flag}}), kPageDefaultBody);
}

// The value is narrowed to a 32-bit float and written back as a double, so 0.7 appears as
// 0.699999988079071 and 1 as 1.0. What overflows to infinity has no JSON number and goes out as
// null. The last two cases mark the border: just below the midpoint rounds down to the largest
// float, while the midpoint itself rounds up to infinity.
TEST_F(GenerateReportWire, TemperatureGoesOutAsThe32BitValue) {
  const std::pair<const char*, const char*> cases[] = {
      {"0.4", "0.4000000059604645"},
      {"0.7", "0.699999988079071"},
      {"1", "1.0"},
      {"0", "0.0"},
      {"-0.5", "-0.5"},
      {"1e300", "null"},
      {"-1e300", "null"},
      // Just below and at the midpoint between the largest float and the next power of two.
      {"3.4028235677973362e38", "3.4028234663852886e38"},
      {"3.4028235677973366e38", "null"}};
  for (const auto& [given, sent] : cases) {
    SCOPED_TRACE(given);
    const std::string body = sent_body({{"temperature", given}});
    // Temperature is the last member, so including the closing brace makes the match cover the
    // whole number and not just its beginning.
    EXPECT_NE(body.find(std::string(R"("temperature":)") + sent + "}"), std::string::npos) << body;
  }
}

// Any value but null selects the template form, even false, and null falls back to the ordinary
// body despite the promptId. Without serverPromptModel the prompt id is sent as the model, with a
// "." as the user message; with it, that model is sent and the id moves to prompt_id. Neither form
// carries a temperature.
TEST_F(GenerateReportWire, PromptVariablesChooseTheTemplateFormUnlessNull) {
  EXPECT_EQ(sent_body({{"promptId", R"("p-1")"}, {"promptVariables", "false"}}),
            R"({"max_tokens":16384,"messages":[{"content":".","role":"user"}],"model":"p-1",)"
            R"("prompt_variables":false})");
  EXPECT_EQ(sent_body({{"promptId", R"("p-1")"}, {"promptVariables", "null"}}), kPageDefaultBody);
  // Keys are sorted by bytes at every depth, so "Zeta" precedes "zeta" and "x" precedes "y".
  EXPECT_EQ(sent_body({{"promptId", R"("p-1")"},
                       {"promptVariables", R"({"zeta":{"b":[{"y":1,"x":2}],"a":""},"Zeta":0})"},
                       {"serverPromptModel", R"("srv")"}}),
            R"({"max_tokens":16384,"model":"srv","prompt_id":"p-1",)"
            R"("prompt_variables":{"Zeta":0,"zeta":{"a":"","b":[{"x":2,"y":1}]}}})");
}

TEST_F(GenerateReportWire, ThinkingReachesThePageInFrontOfTheText) {
  standin_.script(
      testing::CloudRoute::Chat,
      {200, R"({"choices":[{"message":{"content":"Text","reasoning_content":"Why"}}]})"});
  const Reply reply = call(
      args({{"thinking", R"("adaptive")"}, {"effort", R"("high")"}, {"endpoint", endpoint()}}));
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.json, R"("<thinking>\nWhy\n</thinking>\n\nText")");
  // With adaptive thinking the temperature goes out as the integer 1 in place of the 0.4 given,
  // and the effort is nested under output_config.
  EXPECT_EQ(standin_.requests().back().body,
            R"({"max_tokens":16384,"messages":[{"content":"S","role":"system"},)"
            R"({"content":"U","role":"user"}],"model":"claude-opus-4-6",)"
            R"("output_config":{"effort":"high"},"temperature":1,"thinking":{"type":"adaptive"}})");
}

TEST_F(GenerateReportWire, ServiceFailuresReachThePageAsErrorObjects) {
  standin_.script(testing::CloudRoute::Chat, {402, R"({"error":{"message":"Out of credit"}})"});
  const Reply reply = call(args({{"endpoint", endpoint()}}));
  EXPECT_FALSE(reply.ok);
  // The text is lifted out of the service's error body and joined with the HTTP status, so
  // `message` is an object here, not a string.
  EXPECT_EQ(reply.json,
            R"({"message":{"message":"Out of credit","provider":"ZelmarCloud","status":402},)"
            R"("type":"ApiError"})");
}

TEST_F(GenerateReportWire, TwoCallsStartedTogetherBothComplete) {
  // Each reply waits until both requests are in, so the calls must overlap to finish.
  standin_.script_handler(testing::CloudRoute::Chat, [this](const testing::RecordedRequest& r) {
    standin_.wait_for_requests(2, std::chrono::steady_clock::now() + std::chrono::seconds(10));
    // The reply is chosen by the prompt in the body, because either request may arrive first.
    const bool first = r.body.find(R"("content":"first")") != std::string::npos;
    return testing::StandinReply(200, first ? R"({"choices":[{"message":{"content":"one"}}]})"
                                            : R"({"choices":[{"message":{"content":"two"}}]})");
  });
  // The callbacks hold references to these promises, so they must outlive both calls; the get()
  // calls below block until both values are set.
  std::promise<Reply> first, second;
  // call() hands back a finished Reply, so using it here would end the first call before the
  // second began.
  harness_.dispatcher.invoke("generate_report",
                             args({{"userPrompt", R"("first")"}, {"endpoint", endpoint()}}),
                             [&](Reply r) { first.set_value(std::move(r)); });
  harness_.dispatcher.invoke("generate_report",
                             args({{"userPrompt", R"("second")"}, {"endpoint", endpoint()}}),
                             [&](Reply r) { second.set_value(std::move(r)); });
  EXPECT_EQ(first.get_future().get().json, R"("one")");
  EXPECT_EQ(second.get_future().get().json, R"("two")");
}

}  // namespace
}  // namespace zelmar::commands

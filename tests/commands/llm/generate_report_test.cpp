#include "commands/llm/generate_report.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "json/writer.hpp"
#include "lib/command_table.hpp"
#include "platform/process_runner.hpp"

namespace zelmar::commands {
namespace {

class NoEvents final : public EventSink {
 public:
  void emit(std::string_view, std::string) override {}
};

// The application's real command table behind a dispatcher, as the page reaches it.
class GenerateReportCommand : public ::testing::Test {
 protected:
  Reply call(const std::string& args) { return dispatcher_.call("generate_report", args); }

  platform::SystemProcessRunner runner_;
  NoEvents events_;
  AppHandle app_{runner_, events_};
  AppState state_;
  Dispatcher dispatcher_{build_command_table(), app_, state_};
};

// Every required argument, valid, with `changes` ("key", raw JSON) replacing or adding members.
std::string args(std::initializer_list<std::pair<std::string, std::string>> changes = {}) {
  std::vector<std::pair<std::string, std::string>> members = {{"provider", R"("zelmar-cloud")"},
                                                              {"model", R"("claude-opus-4-6")"},
                                                              {"apiKey", R"("k")"},
                                                              {"maxTokens", "16384"},
                                                              {"temperature", "0.4"},
                                                              {"systemPrompt", R"("S")"},
                                                              {"userPrompt", R"("U")"}};
  for (const auto& [key, value] : changes) {
    auto it = std::ranges::find(members, key, &std::pair<std::string, std::string>::first);
    if (it != members.end())
      it->second = value;
    else
      members.emplace_back(key, value);
  }
  std::string json = "{";
  for (const auto& [key, value] : members) {
    if (json.size() > 1) json += ",";
    json += json::quote(key) + ":" + value;
  }
  return json + "}";
}

std::string refusal(std::string_view key, std::string_view reason) {
  return json::quote("invalid args `" + std::string(key) +
                     "` for command `generate_report`: " + std::string(reason));
}

std::string error_json(ErrorKind kind, std::string message) {
  return error_to_json(ZelmarError::of(kind, std::move(message)));
}

const std::string kMissingEndpoint =
    error_json(ErrorKind::ConfigError,
               "Zelmar Cloud requires an endpoint URL. Set it in Settings \u2192 API Keys.");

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
  EXPECT_EQ(chat_completions_url("http://h/v1 "), "http://h/v1 /chat/completions");
  EXPECT_EQ(chat_completions_url("/"), "/chat/completions");
}

}  // namespace
}  // namespace zelmar::commands

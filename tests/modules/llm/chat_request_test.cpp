/*
 * Pins the exact bytes of the request bodies sent to the language model, for report generation and
 * for OCR. Each case starts from the same default provider, changes a few settings and compares
 * the complete body, so key order, number format and left-out keys are all checked. A report body
 * has one of three forms, chosen by which prompt settings are present: the chat form, the template
 * form, and the template form with a server model.
 */
#include "modules/llm/chat_request.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "modules/llm/zelmar_cloud.hpp"

namespace zelmar::llm {
namespace {

using json::Value;

// The page's default request: no thinking, no kept prompt.
CloudLlmProvider page_default() {
  CloudLlmProvider p;
  p.url = "http://127.0.0.1:1/v1/chat/completions";
  p.api_key = "key";
  p.model = "claude-opus-4-6";
  p.max_tokens = 16384;
  // Kept as a float on purpose: the nearest float to 0.4 becomes 0.4000000059604645 once widened
  // to double, and that is the text the tests expect.
  p.temperature = static_cast<float>(0.4);
  return p;
}

// The keys are listed out of order so that sorting shows. In the body Alpha comes before zeta, as
// capitals sort first, and x before y in the nested object.
const Value kVariables = Value::Object{{"zeta", "z"}, {"Alpha", Value::Object{{"y", 1}, {"x", 2}}}};

constexpr const char* kMessages =
    R"("messages":[{"content":"Sys","role":"system"},{"content":"User","role":"user"}])";

// Builds the chat form with its keys in sorted order. The tail must start with a comma and hold
// only keys that sort after "model", such as output_config, temperature and thinking.
std::string chat(std::string_view model, std::string_view tail) {
  return std::string(R"({"max_tokens":16384,)") + kMessages + R"(,"model":")" + std::string(model) +
         "\"" + std::string(tail) + "}";
}

struct BodyCase {
  const char* name;
  // Applied to a fresh default provider, so a case states only what differs from the default.
  std::function<void(CloudLlmProvider&)> change;
  std::string body;
};

class GenerateBody : public ::testing::TestWithParam<BodyCase> {};

TEST_P(GenerateBody, IsExactlyTheseBytes) {
  CloudLlmProvider p = page_default();
  GetParam().change(p);
  EXPECT_EQ(generate_request_body(p, "Sys", "User"), GetParam().body);
}

const std::string kTemp04 = R"(,"temperature":0.4000000059604645)";

// Model names and the thinking mode are compared with case. "claude-opus-4-7" and longer names
// starting with it lose the temperature, while "claude-opus-4" and "Claude-Opus-4-7" keep it.
INSTANTIATE_TEST_SUITE_P(
    Table, GenerateBody,
    ::testing::Values(
        BodyCase{"PageDefault", [](auto&) {}, chat("claude-opus-4-6", kTemp04)},
        BodyCase{"ExtendedContextChangesNothing", [](auto& p) { p.extended_context = true; },
                 chat("claude-opus-4-6", kTemp04)},
        BodyCase{"Opus47PrefixAloneSendsNoTemperature",
                 [](auto& p) { p.model = "claude-opus-4-7"; }, chat("claude-opus-4-7", "")},
        BodyCase{"Opus47WithSuffixSendsNoTemperature",
                 [](auto& p) { p.model = "claude-opus-4-7-20260101"; },
                 chat("claude-opus-4-7-20260101", "")},
        BodyCase{"ShortModelKeepsTemperature", [](auto& p) { p.model = "claude-opus-4"; },
                 chat("claude-opus-4", kTemp04)},
        BodyCase{"PrefixInOtherCaseKeepsTemperature", [](auto& p) { p.model = "Claude-Opus-4-7"; },
                 chat("Claude-Opus-4-7", kTemp04)},
        BodyCase{
            "AdaptiveThinkingWithEffort",
            [](auto& p) {
              // Adaptive thinking replaces the configured temperature with the integer 1, and the
              // effort travels in a separate output_config object.
              p.thinking = "adaptive";
              p.effort = "high";
            },
            chat(
                "claude-opus-4-6",
                R"(,"output_config":{"effort":"high"},"temperature":1,"thinking":{"type":"adaptive"})")},
        BodyCase{"AdaptiveThinkingWithoutEffort", [](auto& p) { p.thinking = "adaptive"; },
                 chat("claude-opus-4-6", R"(,"temperature":1,"thinking":{"type":"adaptive"})")},
        BodyCase{
            "AdaptiveThinkingSendsAnEmptyEffort",
            [](auto& p) {
              p.thinking = "adaptive";
              // An effort that is set but empty is still sent; output_config is left out only when
              // no effort is set.
              p.effort = "";
            },
            chat(
                "claude-opus-4-6",
                R"(,"output_config":{"effort":""},"temperature":1,"thinking":{"type":"adaptive"})")},
        BodyCase{"AdaptiveThinkingOnOpus47",
                 [](auto& p) {
                   // The model rule outweighs the thinking rule: not even the fixed temperature of
                   // 1 is sent for this model.
                   p.model = "claude-opus-4-7";
                   p.thinking = "adaptive";
                   p.effort = "low";
                 },
                 chat("claude-opus-4-7",
                      R"(,"output_config":{"effort":"low"},"thinking":{"type":"adaptive"})")},
        BodyCase{"CapitalisedThinkingIsNoThinking",
                 [](auto& p) {
                   p.thinking = "Adaptive";
                   p.effort = "high";
                 },
                 chat("claude-opus-4-6", kTemp04)},
        BodyCase{"EmptyThinkingIsNoThinking", [](auto& p) { p.thinking = ""; },
                 chat("claude-opus-4-6", kTemp04)},
        BodyCase{"EffortWithoutThinkingIsIgnored", [](auto& p) { p.effort = "high"; },
                 chat("claude-opus-4-6", kTemp04)},
        BodyCase{
            "TemplateFormSortsVariables",
            [](auto& p) {
              // With a prompt id and variables the id takes the place of the model name, and a
              // single "." stands in for both prompt texts. Temperature and thinking are dropped,
              // even though thinking is switched on here.
              p.prompt_id = "prompt-7";
              p.prompt_variables = kVariables;
              p.thinking = "adaptive";
            },
            R"({"max_tokens":16384,"messages":[{"content":".","role":"user"}],"model":"prompt-7","prompt_variables":{"Alpha":{"x":2,"y":1},"zeta":"z"}})"},
        BodyCase{
            "TemplateFormTakesAnyValue",
            [](auto& p) {
              p.prompt_id = "prompt-7";
              // Presence decides, not truth: variables holding false still select the template
              // form.
              p.prompt_variables = Value(false);
            },
            R"({"max_tokens":16384,"messages":[{"content":".","role":"user"}],"model":"prompt-7","prompt_variables":false})"},
        BodyCase{
            "ServerModelTemplateForm",
            [](auto& p) {
              p.prompt_id = "prompt-7";
              p.prompt_variables = kVariables;
              // A server model takes over the model key, the prompt id moves to a key of its own,
              // and messages disappears altogether.
              p.server_prompt_model = "server-model";
            },
            R"({"max_tokens":16384,"model":"server-model","prompt_id":"prompt-7","prompt_variables":{"Alpha":{"x":2,"y":1},"zeta":"z"}})"},
        BodyCase{"PromptIdAloneIsTheChatForm", [](auto& p) { p.prompt_id = "prompt-7"; },
                 chat("claude-opus-4-6", kTemp04)},
        BodyCase{"ServerModelWithoutVariablesIsTheChatForm",
                 [](auto& p) {
                   p.prompt_id = "prompt-7";
                   p.server_prompt_model = "server-model";
                 },
                 chat("claude-opus-4-6", kTemp04)},
        BodyCase{"ServerModelWithoutPromptIdIsTheChatForm",
                 [](auto& p) {
                   // The template forms need both the prompt id and the variables. With one of
                   // them missing the server model has no effect, and the ordinary chat body is
                   // sent.
                   p.prompt_variables = kVariables;
                   p.server_prompt_model = "server-model";
                 },
                 chat("claude-opus-4-6", kTemp04)},
        BodyCase{"ZeroTokensAndEmptyModel",
                 [](auto& p) {
                   // Zero and empty values are written as they are, neither left out nor replaced
                   // by a default.
                   p.max_tokens = 0;
                   p.model = "";
                 },
                 std::string(R"({"max_tokens":0,)") + kMessages +
                     R"(,"model":"","temperature":0.4000000059604645})"}),
    [](const auto& info) { return std::string(info.param.name); });

struct TemperatureCase {
  float value;
  const char* text;
};

class TemperatureText : public ::testing::TestWithParam<TemperatureCase> {};

TEST_P(TemperatureText, IsTheShortestTextOfTheWidenedValue) {
  CloudLlmProvider p = page_default();
  p.temperature = GetParam().value;
  EXPECT_EQ(generate_request_body(p, "Sys", "User"),
            chat("claude-opus-4-6", std::string(R"(,"temperature":)") + GetParam().text));
}

// Whole values keep a decimal point, so 1.0F gives 1.0, unlike the plain 1 sent with thinking.
// JSON has no infinity or NaN, and these become null.
INSTANTIATE_TEST_SUITE_P(
    Table, TemperatureText,
    ::testing::Values(TemperatureCase{0.4F, "0.4000000059604645"},
                      TemperatureCase{0.7F, "0.699999988079071"}, TemperatureCase{1.0F, "1.0"},
                      TemperatureCase{0.0F, "0.0"}, TemperatureCase{-0.5F, "-0.5"},
                      TemperatureCase{std::numeric_limits<float>::infinity(), "null"},
                      TemperatureCase{-std::numeric_limits<float>::infinity(), "null"},
                      TemperatureCase{std::nanf(""), "null"}));

TEST(GenerateBody, EscapesOnlyQuotesBackslashesAndControls) {
  CloudLlmProvider p = page_default();
  EXPECT_EQ(
      generate_request_body(p, "a \"b\" \\ c/d\n\t\x01", "caf\xC3\xA9 \xE2\x86\x92\x7F"),
      std::string(
          R"({"max_tokens":16384,"messages":[{"content":"a \"b\" \\ c/d\n\t\u0001","role":"system"},)") +
          R"({"content":"caf)"
          "\xC3\xA9 \xE2\x86\x92\x7F"
          R"(","role":"user"}],"model":"claude-opus-4-6","temperature":0.4000000059604645})");
}

TEST(OcrBody, CarriesTheFilePartThenTheTextPart) {
  CloudLlmProvider p = page_default();
  p.max_tokens = 100;
  // Every setting of the report request is left out.
  p.thinking = "adaptive";
  p.effort = "high";
  p.prompt_id = "prompt-7";
  p.prompt_variables = kVariables;
  p.server_prompt_model = "server-model";
  // The temperature is missing too, although the default provider sets one. The file data is
  // passed in already encoded and is only placed behind the data prefix.
  EXPECT_EQ(
      ocr_request_body(p, "Read it", "QUJD", "image/png"),
      R"({"max_tokens":100,"messages":[{"content":[{"file":{"file_data":"data:image/png;base64,QUJD"},"type":"file"},{"text":"Read it","type":"text"}],"role":"user"}],"model":"claude-opus-4-6"})");
  // Empty arguments keep the full structure: both parts are still present and the data prefix
  // stays, with nothing filled in.
  EXPECT_EQ(
      ocr_request_body(p, "", "", ""),
      R"({"max_tokens":100,"messages":[{"content":[{"file":{"file_data":"data:;base64,"},"type":"file"},{"text":"","type":"text"}],"role":"user"}],"model":"claude-opus-4-6"})");
}

}  // namespace
}  // namespace zelmar::llm

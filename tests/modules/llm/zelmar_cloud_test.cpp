#include "modules/llm/zelmar_cloud.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "modules/llm/chat_request.hpp"
#include "support/charset_replies.hpp"
#include "support/cloud_standin.hpp"
#include "support/error_print.hpp"

namespace zelmar::llm {
namespace {

using namespace std::chrono_literals;
using testing::CloudRoute;
using testing::StandinReply;

class CloudProviderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(standin.start()); }

  // Built anew on each call, so a test may change its copy without touching a later one. The URL
  // comes from the running server, which is why SetUp has to have succeeded first.
  CloudLlmProvider provider() const {
    CloudLlmProvider p;
    p.url = standin.base_url() + "/v1/chat/completions";
    p.api_key = "sk-test";
    p.model = "claude-opus-4-6";
    p.max_tokens = 16384;
    p.temperature = 0.4F;
    return p;
  }

  // A function that returns a value cannot use ASSERT, so a wrong count is only recorded here. The
  // empty record then stands in when nothing arrived, because front() on an empty vector is
  // undefined.
  testing::RecordedRequest only_chat_request() const {
    const auto requests = standin.requests(CloudRoute::Chat);
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? testing::RecordedRequest{} : requests.front();
  }

  testing::CloudStandin standin;
};

TEST_F(CloudProviderTest, PostsTheBodyWithBearerKeyAndReturnsTheContent) {
  auto text = provider().generate("Sys", "User");
  ASSERT_TRUE(text) << error_display(text.error());
  EXPECT_EQ(*text, "Stand-in summary.");

  const auto request = only_chat_request();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/v1/chat/completions");
  EXPECT_EQ(request.header("Authorization"), "Bearer sk-test");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  // The body is compared as text, so the order of the keys counts: they come out alphabetically,
  // at the top level and inside each message. The temperature is a float widened to double, so
  // 0.4F is written as 0.4000000059604645.
  EXPECT_EQ(request.body, R"({"max_tokens":16384,"messages":[{"content":"Sys","role":"system"},)"
                          R"({"content":"User","role":"user"}],"model":"claude-opus-4-6",)"
                          R"("temperature":0.4000000059604645})");
}

TEST_F(CloudProviderTest, AnEmptyKeyIsSentAsABareBearer) {
  CloudLlmProvider p = provider();
  p.api_key = "";
  ASSERT_TRUE(p.generate("", ""));
  const auto auth = only_chat_request().header("Authorization");
  ASSERT_TRUE(auth);
  // Trailing blanks of a header value are not part of it on the wire.
  EXPECT_EQ(auth->substr(0, auth->find_last_not_of(' ') + 1), "Bearer");
}

// One scripted reply and the whole result expected from generate, text or error. The name becomes
// part of the test's name, so it must be unique in the table and hold only letters, digits and
// underscores.
struct WireCase {
  const char* name;
  StandinReply reply;
  Result<std::string> generate;
};

class CloudProviderReply : public CloudProviderTest,
                           public ::testing::WithParamInterface<WireCase> {};

TEST_P(CloudProviderReply, BecomesTheTextOrTheError) {
  standin.script(CloudRoute::Chat, GetParam().reply);
  EXPECT_EQ(provider().generate("Sys", "User"), GetParam().generate);
}

std::unexpected<ZelmarError> parse_error(std::string message) {
  return std::unexpected(ZelmarError::of(ErrorKind::ParseError, std::move(message)));
}

// The reasoning text goes ahead of the content inside thinking tags. The lone byte E9 is no valid
// UTF-8 and becomes EF BF BD, the replacement character. A failure status takes its message from
// the JSON error object if there is one, else from the plain body; a 200 without usable content is
// a parse error instead.
INSTANTIATE_TEST_SUITE_P(
    Table, CloudProviderReply,
    ::testing::Values(
        WireCase{"ThinkingBlockBeforeContent",
                 {200, R"({"choices":[{"message":{"content":"Text","reasoning_content":"Why"}}]})"},
                 "<thinking>\nWhy\n</thinking>\n\nText"},
        WireCase{"ByteOrderMarkDropped",
                 {200, "\xEF\xBB\xBF{\"choices\":[{\"message\":{\"content\":\"A\"}}]}"},
                 "A"},
        WireCase{"MalformedBytesReplaced",
                 {200, "{\"choices\":[{\"message\":{\"content\":\"caf\xE9\"}}]}"},
                 "caf\xEF\xBF\xBD"},
        WireCase{"CreditExhausted",
                 {402, R"({"error":{"message":"Insufficient credit","type":"billing"}})"},
                 std::unexpected(ZelmarError::api("ZelmarCloud", 402, "Insufficient credit"))},
        WireCase{"PlainTextFailure",
                 {502, "Bad gateway", {}, "text/plain"},
                 std::unexpected(ZelmarError::api("ZelmarCloud", 502, "Bad gateway"))},
        WireCase{"NoChoices",
                 {200, R"({"choices":[]})"},
                 parse_error("Empty response from Zelmar Cloud")},
        WireCase{"ContentAsParts",
                 {200, R"({"choices":[{"message":{"content":[]}}]})"},
                 parse_error("Zelmar Cloud response parse error: invalid type: sequence, "
                             "expected a string. Body: "
                             R"({"choices":[{"message":{"content":[]}}]})")}),
    [](const auto& info) { return std::string(info.param.name); });

class ChatReplyCharset : public CloudProviderTest,
                         public ::testing::WithParamInterface<testing::CharsetReply> {};

TEST_P(ChatReplyCharset, IsReadInTheCharsetThatTheReplyNames) {
  const testing::CharsetReply& c = GetParam();
  const std::string json = R"({"choices":[{"message":{"content":"Résumé: café à midi"}}]})";
  // The literal is UTF-8, so it is encoded into the case's charset before sending, and the content
  // type names that charset. Accented letters make a reply read in the wrong charset differ from
  // the expected text.
  standin.script(CloudRoute::Chat, StandinReply(200, c.encode(json), {}, c.content_type));
  EXPECT_EQ(provider().generate("Sys", "User"), "Résumé: café à midi");
}

INSTANTIATE_TEST_SUITE_P(Charsets, ChatReplyCharset,
                         ::testing::ValuesIn(testing::charset_replies()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CloudProviderTest, SendingFailuresAreNetworkErrors) {
  CloudLlmProvider p = provider();
  // Nothing is expected to listen on port 1 of the loopback address, so the connection itself
  // fails.
  p.url = "http://127.0.0.1:1/v1/chat/completions";
  EXPECT_EQ(p.generate("Sys", "User"),
            std::unexpected(ZelmarError::of(
                ErrorKind::NetworkError,
                "error sending request for url (http://127.0.0.1:1/v1/chat/completions)")));

  // No reply head within the time-out.
  standin.script(CloudRoute::Chat, {200, R"({"choices":[]})", 30s});
  p = provider();
  // The scripted reply is held back for 30 s, so 200 ms runs out long before it. Both failures
  // give the same message, which names the URL and not the cause.
  p.timeout = 200ms;
  EXPECT_EQ(p.generate("Sys", "User"),
            std::unexpected(ZelmarError::of(ErrorKind::NetworkError,
                                            "error sending request for url (" + p.url + ")")));
}

TEST_F(CloudProviderTest, ABodyThatBreaksOffCountsAsEmpty) {
  const std::string whole = R"({"choices":[{"message":{"content":"never seen"}}]})";
  // Ten bytes reach as far as {"choices" and no further. The part received is dropped, not quoted:
  // the message ends right after "Body: ".
  standin.script(CloudRoute::Chat, StandinReply(200, whole).with_cut_body_after(10));
  auto text = provider().generate("Sys", "User");
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().kind, ErrorKind::ParseError);
  EXPECT_TRUE(text.error().message.starts_with("Zelmar Cloud response parse error: "));
  EXPECT_TRUE(text.error().message.ends_with(". Body: ")) << text.error().message;

  // The status line did arrive, so it still decides the kind of error; only the message is empty.
  standin.script(CloudRoute::Chat, StandinReply(503, whole).with_cut_body_after(10));
  EXPECT_EQ(provider().generate("Sys", "User"),
            std::unexpected(ZelmarError::api("ZelmarCloud", 503, "")));
}

TEST_F(CloudProviderTest, OcrSendsTheDocumentAndReadsOnlyContent) {
  standin.script(
      CloudRoute::Chat,
      {200, R"({"choices":[{"message":{"content":"Invoice 12","reasoning_content":"R"}}]})"});
  CloudLlmProvider p = provider();
  EXPECT_EQ(p.ocr("Read it", "QUJD", "application/pdf"), "Invoice 12");
  // Checked before the second ocr call, while just one request is recorded. The reply above also
  // held reasoning text, which generate would have put in front and ocr leaves out.
  EXPECT_EQ(only_chat_request().body, ocr_request_body(p, "Read it", "QUJD", "application/pdf"));

  standin.script(CloudRoute::Chat, {429, R"({"error":{"message":"slow down"}})"});
  EXPECT_EQ(p.ocr("Read it", "QUJD", "application/pdf"),
            std::unexpected(ZelmarError::api("ZelmarCloud OCR", 429, "slow down")));
}

TEST_F(CloudProviderTest, ConcurrentCallsEachGetTheirOwnReply) {
  // Each reply waits until both requests are in, so the calls must be in flight together.
  standin.script_handler(CloudRoute::Chat, [this](const testing::RecordedRequest& request) {
    // The deadline ends the wait if the second request never comes, so calls made one after the
    // other cannot block the server for good.
    standin.wait_for_requests(2, std::chrono::steady_clock::now() + 10s);
    // The reply is chosen by what the request says, not by its order of arrival, which two threads
    // leave open. The quotes keep the match to the whole string value.
    const bool first = request.body.find("\"first\"") != std::string::npos;
    return StandinReply(200, first ? R"({"choices":[{"message":{"content":"one"}}]})"
                                   : R"({"choices":[{"message":{"content":"two"}}]})");
  });
  // Both threads use this one const provider by reference, so generate must not depend on state
  // that another call changes.
  const CloudLlmProvider p = provider();
  auto a = std::async(std::launch::async, [&] { return p.generate("Sys", "first"); });
  auto b = std::async(std::launch::async, [&] { return p.generate("Sys", "second"); });
  EXPECT_EQ(a.get(), "one");
  EXPECT_EQ(b.get(), "two");
  EXPECT_EQ(standin.requests(CloudRoute::Chat).size(), 2u);
}

}  // namespace
}  // namespace zelmar::llm

#include "support/cloud_standin.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <simdjson.h>

#include <chrono>
#include <thread>

namespace zelmar::testing {
namespace {

using namespace std::chrono_literals;

class CloudStandinTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(standin.start()); }

  httplib::Client client() { return httplib::Client("127.0.0.1", standin.port()); }

  CloudStandin standin;
};

bool is_json(const std::string& text) {
  simdjson::dom::parser parser;
  return parser.parse(text).error() == simdjson::SUCCESS;
}

struct RouteCase {
  const char* method;
  const char* target;
  std::optional<CloudRoute> route;
};

TEST_F(CloudStandinTest, RoutesByPathSuffixAndMarksEveryReply) {
  const RouteCase cases[] = {
      {"POST", "/api/register", CloudRoute::Register},
      {"GET", "/api/me", CloudRoute::Me},
      {"GET", "//api/me", CloudRoute::Me},
      {"POST", "/api/checkout/topup?pack=3", CloudRoute::Topup},
      {"GET", "/api/portal", CloudRoute::Portal},
      {"POST", "/v1/audio/transcriptions", CloudRoute::Transcriptions},
      {"POST", "/proxy/v1/audio/transcriptions", CloudRoute::Transcriptions},
      {"POST", "/proxy/v1/chat/completions", CloudRoute::Chat},
      {"GET", "/api/register", std::nullopt},
      {"POST", "/chat/completions", std::nullopt},
  };
  auto c = client();
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::string(tc.method) + " " + tc.target);
    auto res = std::string_view(tc.method) == "GET" ? c.Get(tc.target)
                                                    : c.Post(tc.target, "{}", "application/json");
    ASSERT_TRUE(res);
    EXPECT_TRUE(res->has_header("X-Zelmar-Standin"));
    EXPECT_EQ(res->status, tc.route ? 200 : 404);
    EXPECT_TRUE(is_json(res->body)) << res->body;
    const auto recorded = standin.requests().back();
    EXPECT_EQ(recorded.route, tc.route);
    EXPECT_EQ(recorded.method, tc.method);
  }
  const auto topup = standin.requests(CloudRoute::Topup).at(0);
  EXPECT_EQ(topup.path, "/api/checkout/topup");
  EXPECT_EQ(topup.query, "pack=3");
}

TEST_F(CloudStandinTest, QueuedRepliesComeFirstThenTheScriptThenTheDefault) {
  standin.script_queue(CloudRoute::Me, {{500, "a"}, {401, "b"}});
  standin.script(CloudRoute::Me, {200, "c", {}, "text/plain"});
  auto c = client();
  for (auto [status, body] : {std::pair{500, "a"}, {401, "b"}, {200, "c"}, {200, "c"}}) {
    auto res = c.Get("/api/me");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, status);
    EXPECT_EQ(res->body, body);
  }
  standin.reset();
  auto res = c.Get("/api/me");
  ASSERT_TRUE(res);
  EXPECT_NE(res->body.find("balance_display_eur"), std::string::npos);
  EXPECT_EQ(standin.requests().size(), 1u);
}

TEST_F(CloudStandinTest, RecordsMultipartPartsInOrderWithBinaryData) {
  std::string audio("RIFF\0\r\n--boundary\r\n\xff\xfe", 21);
  audio += std::string(200000, '\x01');
  httplib::MultipartFormDataItems items = {
      {"file", audio, "talk_chunk_2.wav", "application/octet-stream"},
      {"model", "transcribing", "", ""},
      {"response_format", "verbose_json", "", ""},
      {"language", " nl", "", ""},
  };
  auto res =
      client().Post("/proxy/v1/audio/transcriptions", {{"Authorization", "Bearer k"}}, items);
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);

  const auto req = standin.requests(CloudRoute::Transcriptions).at(0);
  EXPECT_EQ(req.header("authorization"), "Bearer k");
  ASSERT_EQ(req.parts.size(), 4u);
  const char* names[] = {"file", "model", "response_format", "language"};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(req.parts[i].name, names[i]);
  EXPECT_EQ(req.parts[0].data, audio);
  EXPECT_EQ(req.parts[0].filename, "talk_chunk_2.wav");
  EXPECT_EQ(req.parts[0].content_type, "application/octet-stream");
  EXPECT_EQ(req.part("model")->data, "transcribing");
  EXPECT_EQ(req.part("model")->filename, "");
  EXPECT_EQ(req.part("language")->data, " nl");
}

TEST_F(CloudStandinTest, StopEndsAScriptedDelayAtOnce) {
  standin.script(CloudRoute::Chat, {200, "{}", 10min});
  std::optional<httplib::Result> result;
  std::thread caller([&] {
    auto c = client();
    c.set_read_timeout(std::chrono::seconds(900));
    result.emplace(c.Post("/v1/chat/completions", "{}", "application/json"));
  });
  ASSERT_TRUE(standin.wait_for_requests(1, std::chrono::steady_clock::now() + 30s));
  standin.stop();  // would hang here for the whole delay if the wait were not cut short
  caller.join();
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(!*result || (*result)->status == 503);
}

TEST_F(CloudStandinTest, CutBodyMakesTheClientFailWhileReading) {
  standin.script(CloudRoute::Portal,
                 StandinReply(200, std::string(5000, 'x')).with_cut_body_after(10));
  auto res = client().Get("/api/portal");
  EXPECT_FALSE(res);
}

TEST_F(CloudStandinTest, LoadsScriptDocumentsAndRefusesBadOnesWhole) {
  EXPECT_EQ(standin.load_script(R"({"me":{"status":402,"body":{"error":{"message":"m"}}},
                                    "chat":[{"status":500,"body":"x"}]})"),
            std::nullopt);
  auto c = client();
  auto me = c.Get("/api/me");
  ASSERT_TRUE(me);
  EXPECT_EQ(me->status, 402);
  EXPECT_EQ(me->body, R"({"error":{"message":"m"}})");
  auto first = c.Post("/v1/chat/completions", "{}", "application/json");
  auto second = c.Post("/v1/chat/completions", R"({"model":"m1"})", "application/json");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->status, 500);
  EXPECT_EQ(second->status, 200);
  EXPECT_NE(second->body.find(R"("model":"m1")"), std::string::npos);

  EXPECT_TRUE(standin.load_script(R"({"portal":{"status":500},"nope":{}})").has_value());
  auto portal = c.Get("/api/portal");
  ASSERT_TRUE(portal);
  EXPECT_EQ(portal->status, 200);
}

TEST_F(CloudStandinTest, ScriptsAnAccountWhoseTopUpIsCreditedAfterSomePolls) {
  ASSERT_EQ(standin.load_script(R"({"account":{"balance":2.5,"low_balance":true,
      "topup":{"balance":27.5,"credit_after_polls":2},"portal":"no_customer_yet"}})"),
            std::nullopt);
  auto c = client();
  auto balance = [&] {
    auto me = c.Get("/api/me");
    simdjson::dom::parser parser;
    return double(parser.parse(me->body)["balance_display_eur"]);
  };
  EXPECT_EQ(balance(), 2.5);
  EXPECT_EQ(balance(), 2.5);  // no checkout yet, so nothing is credited
  auto topup = c.Post("/api/checkout/topup?pack=25", "", "application/json");
  ASSERT_TRUE(topup);
  EXPECT_NE(topup->body.find("/standin/checkout?pack=25"), std::string::npos);
  EXPECT_EQ(balance(), 2.5);
  EXPECT_EQ(balance(), 2.5);
  EXPECT_EQ(balance(), 27.5);
  EXPECT_EQ(balance(), 27.5);

  auto portal = c.Get("/api/portal");
  ASSERT_TRUE(portal);
  EXPECT_EQ(portal->status, 404);
  EXPECT_NE(portal->body.find("no_customer_yet"), std::string::npos);
  ASSERT_EQ(
      standin.load_script(R"({"account":{"out_of_credit":true,"portal":"https://billing/x"}})"),
      std::nullopt);
  EXPECT_EQ(c.Get("/api/portal")->body, R"({"portal_url":"https://billing/x"})");
  EXPECT_NE(c.Get("/api/me")->body.find(R"("out_of_credit":true)"), std::string::npos);

  for (const char* bad : {R"({"account":{"balance":"1"}})", R"({"account":{"topup":{"x":1}}})",
                          R"({"account":{"colour":1}})", R"({"chat_answer":{"content":1}})"}) {
    EXPECT_TRUE(standin.load_script(bad).has_value()) << bad;
  }
  standin.reset();
  EXPECT_EQ(balance(), 8.75);
}

TEST_F(CloudStandinTest, ScriptsAChatAnswerWithAndWithoutReasoning) {
  ASSERT_EQ(standin.load_script(R"({"chat_answer":{"content":"Done.","reasoning":"plan"}})"),
            std::nullopt);
  auto c = client();
  auto reply = c.Post("/v1/chat/completions", "{}", "application/json");
  ASSERT_TRUE(reply);
  simdjson::dom::parser parser;
  auto message = parser.parse(reply->body)["choices"].at(0)["message"];
  EXPECT_EQ(std::string_view(message["content"]), "Done.");
  EXPECT_EQ(std::string_view(message["reasoning_content"]), "plan");

  ASSERT_EQ(standin.load_script(R"({"chat_answer":{"content":"Plain."}})"), std::nullopt);
  reply = c.Post("/v1/chat/completions", "{}", "application/json");
  simdjson::dom::parser again;
  auto plain = again.parse(reply->body)["choices"].at(0)["message"];
  EXPECT_EQ(plain["reasoning_content"].error(), simdjson::NO_SUCH_FIELD);
}

TEST_F(CloudStandinTest, TellsTranscriptionUploadsApartByTheirFileNames) {
  ASSERT_EQ(standin.load_script(R"({"transcriptions":[{"status":500}],
                                    "transcriptions_by_file":{"_micsplit.":{"body":"mine"},
                                                              "_syssplit.":{"body":"theirs"}}})"),
            std::nullopt);
  auto upload = [&](const char* filename) {
    httplib::MultipartFormDataItems items = {{"file", "audio", filename, "audio/mpeg"}};
    auto res = client().Post("/proxy/v1/audio/transcriptions", items);
    return res ? fmt::format("{} {}", res->status, res->body) : std::string("no reply");
  };
  EXPECT_EQ(upload("zelmar_zevuruvov_x_meeting_syssplit.mp3"), "200 theirs");
  EXPECT_EQ(upload("zelmar_zevuruvov_x_meeting_micsplit.mp3"), "200 mine");
  // Other files go on to the queue, then the default.
  EXPECT_EQ(upload("talk.webm").substr(0, 3), "500");
  EXPECT_EQ(upload("talk.webm").substr(0, 3), "200");

  EXPECT_TRUE(standin.load_script(R"({"transcriptions_by_file":{"a":{"status":"x"}}})"));
  EXPECT_TRUE(standin.load_script(R"({"transcriptions_by_file":[]})"));
  standin.reset();
  EXPECT_EQ(upload("zelmar_zevuruvov_x_meeting_micsplit.mp3").find("mine"), std::string::npos);
}

}  // namespace
}  // namespace zelmar::testing

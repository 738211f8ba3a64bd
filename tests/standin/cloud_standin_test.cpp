#include "support/cloud_standin.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <simdjson.h>

#include <chrono>
#include <deque>
#include <future>
#include <thread>
#include <vector>

namespace zelmar::testing {
namespace {

using namespace std::chrono_literals;

class CloudStandinTest : public ::testing::Test {
 protected:
  // A failed start is fatal here, which keeps the test body from running against a port that never
  // opened.
  void SetUp() override { ASSERT_TRUE(standin.start()); }
  // Lets requests still held after a failed check go before their futures wait for them.
  void TearDown() override { standin.stop(); }

  httplib::Client client() { return httplib::Client("127.0.0.1", standin.port()); }

  // A request sent from a thread of its own on a connection of its own, so it can wait at a gate
  // while the test goes on; gives its reply's "status body", or "no reply".
  std::future<std::string>& send_later(std::string method, std::string target) {
    // The strings are captured by value because the thread outlives this call. With a deferred
    // launch nothing would be sent until get(), and the wait for a held request would run into its
    // deadline.
    return sent_.emplace_back(std::async(std::launch::async, [this, method, target] {
      httplib::Client c("127.0.0.1", standin.port());
      // Longer than the 30 and 60 second deadlines of the tests, so a held request does not give
      // up before the test's own wait does.
      c.set_read_timeout(std::chrono::seconds(120));
      auto res = method == "GET" ? c.Get(target) : c.Post(target, "{}", "application/json");
      return res ? fmt::format("{} {}", res->status, res->body) : std::string("no reply");
    }));
  }

  CloudStandin standin;

 private:
  std::deque<std::future<std::string>> sent_;
};

// A wait of zero seconds only polls. It leaves the future usable, so get() can still follow.
bool answered(std::future<std::string>& reply) {
  return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

bool is_json(const std::string& text) {
  simdjson::dom::parser parser;
  return parser.parse(text).error() == simdjson::SUCCESS;
}

struct RouteCase {
  const char* method;
  const char* target;
  // Empty when no route should match; the test then expects a 404 and a record without a route.
  std::optional<CloudRoute> route;
};

TEST_F(CloudStandinTest, RoutesByPathSuffixAndMarksEveryReply) {
  // Method and path decide together: a GET for /api/register matches nothing, nor does
  // /chat/completions without its v1 part, while a prefix such as /proxy or a doubled slash does
  // not matter.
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
    // The string_view makes this compare the text; two plain pointers would compare addresses.
    auto res = std::string_view(tc.method) == "GET" ? c.Get(tc.target)
                                                    : c.Post(tc.target, "{}", "application/json");
    ASSERT_TRUE(res);
    EXPECT_TRUE(res->has_header("X-Zelmar-Standin"));
    EXPECT_EQ(res->status, tc.route ? 200 : 404);
    EXPECT_TRUE(is_json(res->body)) << res->body;
    // The client waits for each reply before the next request, so the newest record belongs to the
    // request just sent, also when it got a 404.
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
  // The queue gives 500 and 401 once each. The script then answers every further request, and the
  // fourth round shows that it is not used up.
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
  // The reset also cleared the record: of the five requests this test sends, only the one after it
  // is left.
  EXPECT_EQ(standin.requests().size(), 1u);
}

TEST_F(CloudStandinTest, RecordsMultipartPartsInOrderWithBinaryData) {
  // The length is 4 + 1 + 2 + 10 + 2 + 2 = 21 and must be given, since the literal holds a zero
  // byte and would otherwise end after RIFF. The text that looks like a boundary and the bytes
  // that are not UTF-8 show that the part is neither cut short nor treated as text.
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
  // Sent as "Authorization" and looked up in lower case: the case of a header name does not
  // matter.
  EXPECT_EQ(req.header("authorization"), "Bearer k");
  ASSERT_EQ(req.parts.size(), 4u);
  const char* names[] = {"file", "model", "response_format", "language"};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(req.parts[i].name, names[i]);
  EXPECT_EQ(req.parts[0].data, audio);
  EXPECT_EQ(req.parts[0].filename, "talk_chunk_2.wav");
  EXPECT_EQ(req.parts[0].content_type, "application/octet-stream");
  EXPECT_EQ(req.part("model")->data, "transcribing");
  EXPECT_EQ(req.part("model")->filename, "");
  // The leading space must survive, so values are recorded as sent and not trimmed.
  EXPECT_EQ(req.part("language")->data, " nl");
}

TEST_F(CloudStandinTest, StopEndsAScriptedDelayAtOnce) {
  standin.script(CloudRoute::Chat, {200, "{}", 10min});
  std::optional<httplib::Result> result;
  std::thread caller([&] {
    auto c = client();
    // 900 seconds outlast the scripted 10 minutes, so only the stop can end this request early.
    c.set_read_timeout(std::chrono::seconds(900));
    result.emplace(c.Post("/v1/chat/completions", "{}", "application/json"));
  });
  // The request must have arrived before the stop; otherwise there would be no delay to cut short
  // and the test would prove nothing.
  ASSERT_TRUE(standin.wait_for_requests(1, std::chrono::steady_clock::now() + 30s));
  standin.stop();  // would hang here for the whole delay if the wait were not cut short
  caller.join();
  ASSERT_TRUE(result.has_value());
  // Either the connection broke or a 503 came back. The scripted 200 must not arrive.
  EXPECT_TRUE(!*result || (*result)->status == 503);
}

TEST_F(CloudStandinTest, HeldRequestsAnswerOnlyWhenReleasedOldestFirst) {
  standin.script_queue(CloudRoute::Me, {{200, "a"}, {200, "b"}, {200, "c"}});
  standin.hold(CloudRoute::Me);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  std::vector<std::future<std::string>*> replies;
  for (std::size_t i = 1; i <= 3; ++i) {
    replies.push_back(&send_later("GET", "/api/me"));
    // Waiting for each request to be held before sending the next ties replies a, b and c to the
    // futures in order, which the releases below rely on.
    ASSERT_TRUE(standin.wait_for_held(CloudRoute::Me, i, deadline));
  }
  // A full round trip to the stand-in later, none of them has been answered.
  auto c = client();
  auto held = c.Get("/__standin/held");
  ASSERT_TRUE(held);
  simdjson::dom::parser parser;
  EXPECT_EQ(int64_t(parser.parse(held->body)["me"]), 3);
  for (auto* reply : replies) EXPECT_FALSE(answered(*reply));

  // Without a count, a release lets one request go, the oldest.
  ASSERT_TRUE(c.Post("/__standin/release?route=me", "", "text/plain"));
  EXPECT_EQ(replies[0]->get(), "200 a");
  EXPECT_EQ(standin.held(CloudRoute::Me), 2u);
  EXPECT_FALSE(answered(*replies[1]) || answered(*replies[2]));

  ASSERT_TRUE(c.Post("/__standin/release?route=me&count=2", "", "text/plain"));
  EXPECT_EQ(replies[1]->get(), "200 b");
  EXPECT_EQ(replies[2]->get(), "200 c");
  EXPECT_EQ(standin.held(CloudRoute::Me), 0u);
  // Other routes were never held.
  EXPECT_EQ(c.Get("/api/portal")->status, 200);

  // A release that overtakes its request lets that request through when it comes.
  standin.release(CloudRoute::Me);
  // Only the status is compared, because a, b and c have used up the queue and the body is now the
  // default one.
  EXPECT_EQ(send_later("GET", "/api/me").get().substr(0, 3), "200");

  // An open gate answers what it held and holds nothing more.
  auto& held_then_opened = send_later("GET", "/api/me");
  ASSERT_TRUE(standin.wait_for_held(CloudRoute::Me, 1, deadline));
  ASSERT_TRUE(c.Post("/__standin/open?route=me", "", "text/plain"));
  EXPECT_EQ(held_then_opened.get().substr(0, 3), "200");
  EXPECT_EQ(c.Get("/api/me")->status, 200);
  EXPECT_EQ(standin.held(CloudRoute::Me), 0u);
}

TEST_F(CloudStandinTest, ResetAndStopLetHeldRequestsGo) {
  // load_script returns nothing on success and an error otherwise. The "hold" list closes the
  // gates of the routes it names.
  ASSERT_EQ(standin.load_script(R"({"chat":{"body":"scripted"},"hold":["chat"]})"), std::nullopt);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  auto c = client();
  auto& held_then_reset = send_later("POST", "/v1/chat/completions");
  ASSERT_TRUE(standin.wait_for_held(CloudRoute::Chat, 1, deadline));
  ASSERT_TRUE(c.Post("/__standin/reset", "", "text/plain"));
  // Answered with the reply it was given when it came; the gate is open from now on.
  EXPECT_EQ(held_then_reset.get(), "200 scripted");
  EXPECT_EQ(c.Post("/v1/chat/completions", "{}", "application/json")->status, 200);

  standin.hold(CloudRoute::Me);
  std::vector<std::future<std::string>*> at_stop;
  for (std::size_t i = 1; i <= 3; ++i) {
    at_stop.push_back(&send_later("GET", "/api/me"));
    ASSERT_TRUE(standin.wait_for_held(CloudRoute::Me, i, deadline));
  }
  standin.stop();  // would wait for good if held requests kept their workers
  for (auto* reply : at_stop) {
    const std::string text = reply->get();
    EXPECT_TRUE(text == "no reply" || text.starts_with("503")) << text;
  }
}

TEST_F(CloudStandinTest, ControlRoutesAnswerWhileManyRequestsAreHeld) {
  // More held requests than the HTTP library's default number of workers on a small machine.
  constexpr std::size_t kHeld = 12;
  standin.hold(CloudRoute::Portal);
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  std::vector<std::future<std::string>*> replies;
  for (std::size_t i = 1; i <= kHeld; ++i) {
    replies.push_back(&send_later("GET", "/api/portal"));
    ASSERT_TRUE(standin.wait_for_held(CloudRoute::Portal, i, deadline));
  }
  auto c = client();
  auto held = c.Get("/__standin/held");
  ASSERT_TRUE(held);
  // The number in this text must follow kHeld when that changes.
  EXPECT_NE(held->body.find(R"("portal":12)"), std::string::npos) << held->body;
  ASSERT_TRUE(
      c.Post(fmt::format("/__standin/release?route=portal&count={}", kHeld), "", "text/plain"));
  for (auto* reply : replies) EXPECT_EQ(reply->get().substr(0, 3), "200");

  // In turn an unknown route, no route, a count that is not a number and an empty route.
  for (const char* bad : {"/__standin/release?route=nope", "/__standin/release",
                          "/__standin/release?route=me&count=x", "/__standin/open?route="}) {
    auto res = c.Post(bad, "", "text/plain");
    ASSERT_TRUE(res) << bad;
    EXPECT_EQ(res->status, 400) << bad;
  }
  // The last document pairs a valid hold with an unknown key. Had the hold been applied before the
  // whole document was checked, the GET below would wait at the gate.
  for (const char* bad : {R"({"hold":"me"})", R"({"hold":["nope"]})", R"({"hold":[1]})",
                          R"({"hold":["me"],"nope":{}})"}) {
    EXPECT_TRUE(standin.load_script(bad).has_value()) << bad;
  }
  EXPECT_EQ(c.Get("/api/me")->status, 200);  // the refused scripts held nothing
}

TEST_F(CloudStandinTest, CutBodyMakesTheClientFailWhileReading) {
  standin.script(CloudRoute::Portal,
                 StandinReply(200, std::string(5000, 'x')).with_cut_body_after(10));
  auto res = client().Get("/api/portal");
  // The status was 200, but the client library gives an empty result when a body breaks off, here
  // after 10 of 5000 bytes.
  EXPECT_FALSE(res);
}

TEST_F(CloudStandinTest, LoadsScriptDocumentsAndRefusesBadOnesWhole) {
  // An object sets the lasting reply of a route, an array a queue. So the first chat request gets
  // the 500 and the second the default reply, which names the model it was asked for.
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

  // The portal entry is valid by itself, but the unknown key beside it refuses the whole document,
  // so the portal still answers 200.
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
  // Each call is itself a poll of /api/me, so the number and order of calls below matter. An added
  // call would move the moment of the credit.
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
  // The count starts at the checkout: with credit_after_polls at 2, two polls still show 2.5, the
  // third shows 27.5, and the credit then stays.
  EXPECT_EQ(balance(), 2.5);
  EXPECT_EQ(balance(), 2.5);
  EXPECT_EQ(balance(), 27.5);
  EXPECT_EQ(balance(), 27.5);

  auto portal = c.Get("/api/portal");
  ASSERT_TRUE(portal);
  EXPECT_EQ(portal->status, 404);
  EXPECT_NE(portal->body.find("no_customer_yet"), std::string::npos);
  // The portal value picks the kind of reply: "no_customer_yet" gave a 404 above, while a URL
  // comes back as portal_url.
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
  // A second parser, because parsing again with the first would invalidate the message read from
  // it, which is still in scope.
  simdjson::dom::parser again;
  auto plain = again.parse(reply->body)["choices"].at(0)["message"];
  // Without reasoning the field is left out altogether, not sent as null or as empty text.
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
  // A match on part of the file name comes before the queue, so these two uploads leave the queued
  // 500 for the first talk.webm.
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

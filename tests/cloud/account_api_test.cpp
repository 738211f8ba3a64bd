#include "cloud/account_api.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <set>
#include <thread>

#include "lib/cloud_bases.hpp"
#include "support/charset_replies.hpp"
#include "support/cloud_standin.hpp"
#include "support/temp_dir.hpp"

namespace zelmar::cloud {
namespace {

using namespace std::chrono_literals;
using testing::CloudRoute;
using testing::ScopedEnv;
using testing::StandinReply;

// Members are destroyed in reverse order, so the environment override goes before the server whose
// address it holds.
class AccountApi : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps GoogleTest from running the test body, so no call goes out
    // while the variable still lacks the local address.
    ASSERT_TRUE(standin.start());
    // The override is optional only because its value, the server's URL, is taken after start().
    base.emplace("ZELMAR_SIDECAR_BASE", standin.base_url());
  }

  // Builds a new client each time, so a ScopedEnv set inside a test takes effect from the next
  // call on.
  AccountClient client() { return cloud_client().value(); }

  testing::CloudStandin standin;
  std::optional<ScopedEnv> base;
};

// One call and the exact request it has to produce. For the two optional headers nullopt means
// that the header must be absent, which is not the same as present with an empty value.
struct SentCase {
  const char* name;
  // Reduces the result to success or failure, so that calls returning different record types fit
  // in one table.
  std::function<bool(const AccountClient&)> call;
  const char* method;
  const char* path;
  const char* query;
  std::optional<std::string> authorization;
  std::string body;
  std::optional<std::string> content_type;
};

// GoogleTest finds this overload by argument-dependent lookup; without it a failing case would be
// printed as the raw bytes of the struct.
void PrintTo(const SentCase& c, std::ostream* os) { *os << c.name; }

class AccountApiRequests : public AccountApi, public ::testing::WithParamInterface<SentCase> {};

// The headers the HTTP client adds on its own; anything beyond these and the case's own two
// would be a header the program set.
const std::set<std::string> kClientHeaders = {"Host", "Accept", "Accept-Encoding",
                                              "Content-Length"};

TEST_P(AccountApiRequests, AreSentAsTheServiceExpects) {
  const SentCase& c = GetParam();
  // The server answers with its default replies here, so success also requires that each of them
  // can be read as its record.
  ASSERT_TRUE(c.call(client()));
  auto sent = standin.requests();
  // Exactly one request: a retry or a preliminary request would fail here, and the index below
  // relies on it.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, c.method);
  EXPECT_EQ(sent[0].path, c.path);
  EXPECT_EQ(sent[0].query, c.query);
  EXPECT_EQ(sent[0].header("Authorization"), c.authorization);
  EXPECT_EQ(sent[0].header("Content-Type"), c.content_type);
  EXPECT_EQ(sent[0].body, c.body);
  // The two headers compared above are let through by name here, since their values are already
  // settled.
  for (const auto& [name, value] : sent[0].headers)
    EXPECT_TRUE(kClientHeaders.contains(name) || name == "Authorization" || name == "Content-Type")
        << name << ": " << value;
}

// Registration is the one call without a key, and it sends `{}` as JSON. The top-up is a POST too,
// but its pack travels in the query and its body is empty, so it has no Content-Type. 4294967295
// is the largest 32-bit unsigned value and has to arrive in full, neither negative nor wrapped.
INSTANTIATE_TEST_SUITE_P(
    Calls, AccountApiRequests,
    ::testing::Values(
        SentCase{"Register", [](auto& c) { return register_installation(c).has_value(); }, "POST",
                 "/api/register", "", std::nullopt, "{}", "application/json"},
        SentCase{"Me", [](auto& c) { return fetch_me(c, "sk-a").has_value(); }, "GET", "/api/me",
                 "", "Bearer sk-a", "", std::nullopt},
        SentCase{"Topup", [](auto& c) { return create_topup_checkout(c, "sk-a", 25).has_value(); },
                 "POST", "/api/checkout/topup", "pack=25", "Bearer sk-a", "", std::nullopt},
        SentCase{"TopupLargestPack",
                 [](auto& c) { return create_topup_checkout(c, "k", 4294967295u).has_value(); },
                 "POST", "/api/checkout/topup", "pack=4294967295", "Bearer k", "", std::nullopt},
        SentCase{"Portal", [](auto& c) { return fetch_portal(c, "sk-a").has_value(); }, "GET",
                 "/api/portal", "", "Bearer sk-a", "", std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST_F(AccountApi, RecordsOfTheDefaultRepliesAreRead) {
  auto reg = register_installation(client());
  ASSERT_TRUE(reg) << reg.error().message;
  EXPECT_EQ(reg->litellm_key, "sk-standin-0001");
  EXPECT_EQ(reg->proxy_base_url, standin.base_url() + "/proxy");
  auto me = fetch_me(client(), "k");
  ASSERT_TRUE(me) << me.error().message;
  EXPECT_EQ(me->balance_display_eur, 8.75);
  EXPECT_EQ(me->currency, "eur");
  EXPECT_FALSE(me->out_of_credit);
  auto portal = fetch_portal(client(), "k");
  ASSERT_TRUE(portal) << portal.error().message;
  EXPECT_EQ(portal->portal_url, standin.base_url() + "/standin/portal");
}

TEST_F(AccountApi, StatusFromTheStandinCarriesItsMarkAndOnlyThen) {
  auto me = fetch_me(client(), "k");
  ASSERT_TRUE(me) << me.error().message;
  EXPECT_TRUE(me->from_standin);

  // The same record from a server that does not mark its replies.
  httplib::Server plain;
  // The body claims `"standin":true` on purpose: a reader that took the mark from the body would
  // fail the last check of this test.
  plain.Get("/api/me", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(
        R"({"install_id":"i","spend_display_eur":0,"max_display_eur":0,"balance_display_eur":1,)"
        R"("currency":"eur","markup_multiplier":1,"default_model":"m","low_balance":false,)"
        R"("out_of_credit":false,"standin":true})",
        "application/json");
  });
  // Binding happens on this thread, so the port is known before the serving thread starts.
  const int port = plain.bind_to_any_port("127.0.0.1");
  // listen_after_bind() blocks until stop(), hence the separate thread. The wait for is_running()
  // is needed because stop() has no effect on a server that is not running yet, and join() would
  // then never return.
  std::thread serving([&] { plain.listen_after_bind(); });
  while (!plain.is_running()) std::this_thread::yield();
  auto unmarked = fetch_me(AccountClient{fmt::format("http://127.0.0.1:{}", port)}, "k");
  // Stop and join come before the assertions: a failing ASSERT returns from the test, and
  // destroying a thread that is still joinable ends the whole process.
  plain.stop();
  serving.join();
  ASSERT_TRUE(unmarked) << unmarked.error().message;
  EXPECT_FALSE(unmarked->from_standin);
}

struct StatusCase {
  int status;
  bool ok;
};

void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.status; }

class AccountApiStatus : public AccountApi, public ::testing::WithParamInterface<StatusCase> {};

// The body is a valid checkout record in each case, so the status alone decides between success
// and error.
TEST_P(AccountApiStatus, OnlyTwoHundredsSucceed) {
  // The array form of the record: the values stand in field order, the URL first and the session
  // id second.
  const std::string body = R"(["https://pay","cs_1"])";
  standin.script(CloudRoute::Topup, StandinReply(GetParam().status, body));
  auto checkout = create_topup_checkout(client(), "k", 10);
  if (GetParam().ok) {
    ASSERT_TRUE(checkout) << checkout.error().message;
    EXPECT_EQ(checkout->checkout_url, "https://pay");
    EXPECT_EQ(checkout->session_id, "cs_1");
  } else {
    ASSERT_FALSE(checkout);
    // The message names the route without its `/api/` prefix, then gives the body as received,
    // although that body could have been read as a record.
    EXPECT_EQ(checkout.error(),
              ZelmarError::api("ZelmarCloud", GetParam().status, "checkout/topup: " + body));
  }
}

// 299 and 300 sit on either side of the upper limit; 201 shows that success is not tied to 200
// alone.
INSTANTIATE_TEST_SUITE_P(Statuses, AccountApiStatus,
                         ::testing::Values(StatusCase{200, true}, StatusCase{201, true},
                                           StatusCase{299, true}, StatusCase{300, false},
                                           StatusCase{401, false}, StatusCase{403, false},
                                           StatusCase{500, false}),
                         [](const auto& info) { return std::to_string(info.param.status); });

// The inner message is not picked out of the JSON: the error text is `me: ` followed by the
// complete object.
TEST_F(AccountApi, ErrorBodyIsKeptWholeEvenWithAnErrorMember) {
  const std::string body = R"({"error":{"message":"unknown key"}})";
  standin.script(CloudRoute::Me, StandinReply(404, body));
  auto me = fetch_me(client(), "k");
  ASSERT_FALSE(me);
  EXPECT_EQ(me.error(), ZelmarError::api("ZelmarCloud", 404, "me: " + body));
  EXPECT_EQ(error_display(me.error()), "ZelmarCloud API error (404): me: " + body);
}

TEST_F(AccountApi, BodyThatBreaksOffCountsAsEmpty) {
  // The reply breaks off after four bytes, `no_c`. Those bytes are dropped, so nothing follows
  // `portal: `, but the status had already arrived and the result stays an API error, not a
  // network error.
  standin.script(CloudRoute::Portal,
                 StandinReply(500, "no_customer_yet and more").with_cut_body_after(4));
  auto failed = fetch_portal(client(), "k");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), ZelmarError::api("ZelmarCloud", 500, "portal: "));

  // With a 200 the same loss leads into the record reader, which gets an empty text and reports
  // its end. The five bytes that did arrive do not show up after `Body: `.
  standin.script(CloudRoute::Portal,
                 StandinReply(200, R"({"portal_url":"https://portal"})").with_cut_body_after(5));
  auto unread = fetch_portal(client(), "k");
  ASSERT_FALSE(unread);
  EXPECT_EQ(unread.error(), ZelmarError::of(ErrorKind::ParseError,
                                            "cloud portal response parse error: EOF while "
                                            "parsing a value. Body: "));
}

TEST_F(AccountApi, BodyThatIsNotTheRecordIsAParseErrorWithTheWholeBody) {
  // Eight of the nine fields of the status record; `currency` is left out.
  const std::string body =
      R"({"install_id":"i","spend_display_eur":1,"max_display_eur":2,"balance_display_eur":1,)"
      R"("markup_multiplier":1,"default_model":"m","low_balance":false,"out_of_credit":false})";
  standin.script(CloudRoute::Me, StandinReply(200, body));
  auto me = fetch_me(client(), "k");
  ASSERT_FALSE(me);
  EXPECT_EQ(me.error(), ZelmarError::of(ErrorKind::ParseError,
                                        "cloud me response parse error: missing field "
                                        "`currency`. Body: " +
                                            body));

  // An empty reply has nothing to quote, so the message must end directly after `Body: `. The
  // reader's own wording in between is left open here.
  standin.script(CloudRoute::Register, StandinReply(200, ""));
  auto reg = register_installation(client());
  ASSERT_FALSE(reg);
  EXPECT_EQ(reg.error().kind, ErrorKind::ParseError);
  EXPECT_TRUE(reg.error().message.starts_with("cloud register response parse error: "));
  EXPECT_TRUE(reg.error().message.ends_with(". Body: ")) << reg.error().message;
}

TEST_F(AccountApi, MalformedUtf8InTheBodyIsReplaced) {
  // The byte 0xFF cannot occur in UTF-8. It is replaced by U+FFFD, which is EF BF BD in UTF-8, and
  // the text on both sides of it is kept.
  standin.script(CloudRoute::Portal, StandinReply(502, "bad \xff gateway", {}, "text/plain"));
  auto portal = fetch_portal(client(), "k");
  ASSERT_FALSE(portal);
  EXPECT_EQ(portal.error().message, "portal: bad \xEF\xBF\xBD gateway");
}

class AccountErrorCharset : public AccountApi,
                            public ::testing::WithParamInterface<testing::CharsetReply> {};

// The accented letter makes the encoded bytes depend on the charset. Whatever charset the reply
// names, the error has to hold the same UTF-8 text.
TEST_P(AccountErrorCharset, BodyIsReadInTheCharsetThatTheReplyNames) {
  const testing::CharsetReply& c = GetParam();
  const std::string body = R"({"error":{"message":"Clé inconnue"}})";
  standin.script(CloudRoute::Me, StandinReply(401, c.encode(body), {}, c.content_type));
  auto me = fetch_me(client(), "k");
  ASSERT_FALSE(me);
  EXPECT_EQ(me.error(), ZelmarError::api("ZelmarCloud", 401, "me: " + body));
}

INSTANTIATE_TEST_SUITE_P(Charsets, AccountErrorCharset,
                         ::testing::ValuesIn(testing::charset_replies()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AccountApi, BaseWithTrailingSlashIsUsedUnchanged) {
  // Hides the fixture's override for this test. The call paths start with a slash of their own, so
  // base `.../` plus `/api/me` gives `//api/me`.
  ScopedEnv slash("ZELMAR_SIDECAR_BASE", standin.base_url() + "/");
  ASSERT_TRUE(fetch_me(client(), "k"));
  ASSERT_TRUE(register_installation(client()));
  auto sent = standin.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].path, "//api/me");
  EXPECT_EQ(sent[1].path, "//api/register");
}

TEST_F(AccountApi, EmptyBaseFailsBeforeAnythingIsSent) {
  // A variable that is set but empty counts as a value. The default address does not step in, so a
  // call made with it fails instead of reaching the real service.
  ScopedEnv empty("ZELMAR_SIDECAR_BASE", std::string());
  EXPECT_EQ(client().api_base, "");
  auto me = fetch_me(client(), "k");
  ASSERT_FALSE(me);
  EXPECT_EQ(me.error().kind, ErrorKind::NetworkError);
  EXPECT_TRUE(standin.requests().empty());
}

TEST_F(AccountApi, KeyWithALineBreakIsRefusedBeforeAnythingIsSent) {
  // A line break would end the Authorization header and start another one. The key is turned down
  // while the request is being built, and the error text does not repeat it.
  auto me = fetch_me(client(), "k\r\nX-Injected: 1");
  ASSERT_FALSE(me);
  EXPECT_EQ(me.error(), ZelmarError::of(ErrorKind::NetworkError, "builder error"));
  EXPECT_TRUE(standin.requests().empty());
}

TEST_F(AccountApi, UnreachableServiceIsANetworkError) {
  // Nothing is expected to listen on port 1, so the connection is refused at once. The message
  // carries the full URL of the request.
  ScopedEnv closed("ZELMAR_SIDECAR_BASE", "http://127.0.0.1:1");
  auto me = fetch_me(client(), "k");
  ASSERT_FALSE(me);
  EXPECT_EQ(me.error(),
            ZelmarError::of(ErrorKind::NetworkError,
                            "error sending request for url (http://127.0.0.1:1/api/me)"));
}

TEST_F(AccountApi, ReplyLaterThanTheTimeOutIsANetworkError) {
  // The reply comes after 5 s and the client waits 200 ms. The body `{}` would be a parse error if
  // it were waited for, so the network error shows that the time limit ended the call.
  standin.script(CloudRoute::Me, StandinReply(200, "{}", 5s));
  AccountClient quick = client();
  quick.timeout = 200ms;
  auto me = fetch_me(quick, "k");
  ASSERT_FALSE(me);
  EXPECT_EQ(me.error().kind, ErrorKind::NetworkError);
  // The shorter limit was set on a copy, so a newly built client still has the usual 30 s.
  EXPECT_EQ(client().timeout, 30s);
}

TEST(AccountApiBase, ComesFromTheEnvironmentOnEveryCall) {
  {
    // A null value stands for a variable that is not set at all, unlike the empty string.
    ScopedEnv unset("ZELMAR_SIDECAR_BASE", nullptr);
    EXPECT_EQ(account_api_base(), DEFAULT_CLOUD_API_BASE);
  }
  {
    // The value is used exactly as it stands: neither the blanks nor the final slash are trimmed.
    ScopedEnv padded("ZELMAR_SIDECAR_BASE", " http://x:1/ ");
    EXPECT_EQ(account_api_base(), " http://x:1/ ");
    EXPECT_EQ(cloud_client()->api_base, " http://x:1/ ");
  }
  {
    // A value that is not valid UTF-8 is treated like one that is not set.
    ScopedEnv not_utf8("ZELMAR_SIDECAR_BASE", "http://\xff/");
    EXPECT_EQ(account_api_base(), DEFAULT_CLOUD_API_BASE);
  }
  // Paths are joined to the bases with a leading slash, so a default that ended in one would
  // produce a double slash in each URL.
  EXPECT_TRUE(DEFAULT_CLOUD_API_BASE.starts_with("https://"));
  EXPECT_FALSE(DEFAULT_CLOUD_API_BASE.ends_with("/"));
  EXPECT_TRUE(DEFAULT_PROXY_BASE_URL.starts_with("https://"));
  EXPECT_FALSE(DEFAULT_PROXY_BASE_URL.ends_with("/"));
}

}  // namespace
}  // namespace zelmar::cloud

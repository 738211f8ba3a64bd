#include "cloud/account_commands.hpp"

#include <gtest/gtest.h>

#include "lib/cloud_bases.hpp"
#include "cloud/credentials.hpp"
#include "app/command_table.hpp"
#include "platform/process_runner.hpp"
#include "support/cloud_standin.hpp"
#include "support/keyring_scratch.hpp"
#include "support/recording_event_sink.hpp"
#include "support/temp_dir.hpp"

namespace zelmar::cloud {
namespace {

using testing::CloudRoute;
using testing::ScopedEnv;
using testing::StandinReply;

constexpr std::string_view kNotRegistered = R"({"message":"not_registered","type":"ConfigError"})";
// The text names the keyring entry that failed, so this error can be told from the one for a key
// that was never stored.
constexpr std::string_view kUnreadableKey =
    R"({"message":"keyring read failed for litellm_key: Data is not UTF-8 encoded",)"
    R"("type":"ConfigError"})";
// The service's record, with the mark that it came from the stand-in, which the window shows.
constexpr std::string_view kStandinMe =
    R"({"install_id":"standin-install-0001","spend_display_eur":1.25,"max_display_eur":10.0,)"
    R"("balance_display_eur":8.75,"currency":"eur","markup_multiplier":1.0,)"
    R"("default_model":"claude-opus-4-6","low_balance":false,"out_of_credit":false,)"
    R"("standin":true})";

// The order of the members matters: the app handle refers to the runner, the event sink and the
// keyring's store, and the dispatcher is built from the handle and the state, so each has to be
// declared before its user.
class AccountCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ZELMAR_REQUIRE_SECRET_SERVICE();
    ASSERT_TRUE(standin.start());
    base.emplace("ZELMAR_SIDECAR_BASE", standin.base_url());
  }

  // The default `{}` suits commands without arguments, which still expect a JSON object.
  Reply call(std::string name, std::string args = "{}") {
    return dispatcher.call(std::move(name), std::move(args));
  }
  // ASSERT leaves only this helper when a write fails. The failure is recorded, but the calling
  // test carries on.
  void store(std::string_view entry, std::string_view value) {
    ASSERT_TRUE(keyring.store().write_credential(entry, value));
  }

  testing::ScratchKeyring keyring;
  testing::CloudStandin standin;
  std::optional<ScopedEnv> base;
  platform::SystemProcessRunner runner;
  testing::RecordingEventSink events;
  AppHandle app{runner, events, keyring.store()};
  AppState state;
  Dispatcher dispatcher{build_command_table(), app, state};
};

struct CallCase {
  const char* command;
  const char* args;
};

// Without a key, commands that need the service fail with the same error, while the two that
// merely read the keyring succeed with `null`. Neither group contacts the service or registers on
// its own.
TEST_F(AccountCommands, BeforeRegistrationNothingIsSent) {
  for (const CallCase& c :
       {CallCase{"cloud_status", "{}"}, CallCase{"cloud_create_topup", R"({"pack":10})"},
        CallCase{"cloud_open_portal", "{}"}}) {
    Reply reply = call(c.command, c.args);
    EXPECT_FALSE(reply.ok) << c.command;
    EXPECT_EQ(reply.json, kNotRegistered) << c.command;
  }
  for (const char* command : {"cloud_get_credential", "cloud_install_id"}) {
    Reply reply = call(command);
    EXPECT_TRUE(reply.ok) << command;
    EXPECT_EQ(reply.json, "null") << command;
  }
  EXPECT_TRUE(standin.requests().empty());
}

TEST_F(AccountCommands, UnreadableKeyIsTheStoreFailureNotNotRegistered) {
  // 0xC3 opens a two-byte UTF-8 sequence and nothing follows it, so the stored value cannot be
  // read as text. cloud_get_credential, which answers `null` when there is no key, has to fail
  // here as well.
  keyring.put_raw(kKeyEntry, "\xc3");
  for (const CallCase& c :
       {CallCase{"cloud_status", "{}"}, CallCase{"cloud_get_credential", "{}"},
        CallCase{"cloud_create_topup", R"({"pack":10})"}, CallCase{"cloud_open_portal", "{}"}}) {
    Reply reply = call(c.command, c.args);
    EXPECT_FALSE(reply.ok) << c.command;
    EXPECT_EQ(reply.json, kUnreadableKey) << c.command;
  }
  EXPECT_TRUE(standin.requests().empty());
}

TEST_F(AccountCommands, StatusHandsOnTheServiceRecord) {
  store(kKeyEntry, "sk-1");
  Reply reply = call("cloud_status");
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(reply.json, kStandinMe);
  auto sent = standin.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path, "/api/me");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer sk-1");
}

// A 401 is handed on as it is. The single request shows that asking for the status never replaces
// a refused key; cloud_ensure_registered is the command that may register.
TEST_F(AccountCommands, StatusWithARefusedKeyDoesNotRegister) {
  store(kKeyEntry, "sk-1");
  standin.script(CloudRoute::Me, StandinReply(401, R"({"error":"invalid key"})"));
  Reply reply = call("cloud_status");
  EXPECT_FALSE(reply.ok);
  // For an API error `message` is an object with the provider and status. The service's body sits
  // inside it as a string, so its quotes appear escaped.
  EXPECT_EQ(reply.json,
            R"({"message":{"message":"me: {\"error\":\"invalid key\"}","provider":"ZelmarCloud",)"
            R"("status":401},"type":"ApiError"})");
  EXPECT_EQ(standin.requests().size(), 1u);
}

TEST_F(AccountCommands, TopupPassesThePackOn) {
  store(kKeyEntry, "sk-1");
  // The service answers in array form, and the command still replies with an object under the
  // field names: the record is read and written anew, not passed through.
  standin.script(CloudRoute::Topup, StandinReply(200, R"(["https://pay/25","cs_25"])"));
  Reply reply = call("cloud_create_topup", R"({"pack":25})");
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(reply.json, R"({"checkout_url":"https://pay/25","session_id":"cs_25"})");
  auto sent = standin.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].query, "pack=25");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer sk-1");
}

TEST_F(AccountCommands, TopupWithAnInvalidPackIsRefusedBeforeTheKeyIsRead) {
  // An unreadable key would answer a store failure if the body ran at all.
  keyring.put_raw(kKeyEntry, "\xc3");
  // The pack has to be a whole number from 0 to 4294967295, so 4294967296 is one too many, and the
  // quoted `"10"` is not converted. These refusals are a plain JSON string, not an object with a
  // `type`.
  for (const char* args :
       {R"({"pack":-1})", R"({"pack":2.5})", R"({"pack":"10"})", R"({"pack":4294967296})", "{}"}) {
    Reply reply = call("cloud_create_topup", args);
    EXPECT_FALSE(reply.ok) << args;
    EXPECT_TRUE(reply.json.starts_with("\"invalid args `pack` for command `cloud_create_topup`: "))
        << reply.json;
  }
  EXPECT_TRUE(standin.requests().empty());
}

TEST_F(AccountCommands, PortalReplyAndTheServiceBodyInsideItsError) {
  store(kKeyEntry, "sk-1");
  Reply ok = call("cloud_open_portal");
  ASSERT_TRUE(ok.ok) << ok.json;
  EXPECT_EQ(ok.json, R"({"portal_url":")" + standin.base_url() + R"(/standin/portal"})");

  standin.script(CloudRoute::Portal, StandinReply(400, R"({"error":"no_customer_yet"})"));
  Reply refused = call("cloud_open_portal");
  EXPECT_FALSE(refused.ok);
  // Searches only for the service's body within the error, with its quotes escaped because it is
  // part of a JSON string.
  EXPECT_NE(refused.json.find(R"(portal: {\"error\":\"no_customer_yet\"})"), std::string::npos)
      << refused.json;
}

TEST_F(AccountCommands, CredentialFromTheStoredKeyAndProxyBase) {
  store(kKeyEntry, "sk-1");
  // No proxy base has been stored yet, so the endpoint comes from the built-in default.
  EXPECT_EQ(call("cloud_get_credential").json,
            R"({"apiKey":"sk-1","endpoint":")" + std::string(DEFAULT_PROXY_BASE_URL) + R"(/v1"})");
  // All three final slashes are dropped before `/v1` is added.
  store(kProxyBaseEntry, "https://proxy.example///");
  EXPECT_EQ(call("cloud_get_credential").json,
            R"({"apiKey":"sk-1","endpoint":"https://proxy.example/v1"})");
  EXPECT_TRUE(standin.requests().empty());
}

TEST_F(AccountCommands, InstallIdAsText) {
  store(kInstallIdEntry, "id-\xC3\xA9");
  Reply reply = call("cloud_install_id");
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(reply.json, "\"id-\xC3\xA9\"");
}

TEST_F(AccountCommands, EnsureRegisteredRegistersAndAnswersTheStatus) {
  Reply reply = call("cloud_ensure_registered");
  ASSERT_TRUE(reply.ok) << reply.json;
  EXPECT_EQ(reply.json, kStandinMe);
  // The reply holds only the status, so the keyring is read directly to see that the key from the
  // registration was kept.
  EXPECT_EQ(keyring.store().read_credential(kKeyEntry).value(), "sk-standin-0001");
  EXPECT_EQ(call("cloud_install_id").json, "\"standin-install-0001\"");

  // The key is stored by now, so this run begins with the status request and hands on its 500.
  standin.script(CloudRoute::Me, StandinReply(500, "down"));
  Reply failed = call("cloud_ensure_registered");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.json, R"({"message":{"message":"me: down","provider":"ZelmarCloud",)"
                         R"("status":500},"type":"ApiError"})");
}

struct EndpointCase {
  const char* proxy_base;
  const char* endpoint;
};

// Only slashes at the very end are removed. A blank after the slash stops that, and a base that
// already ends in `/v1` gets a second one. An empty base, or one made of slashes alone, leaves
// just `/v1`.
TEST(CredentialEndpoint, DropsEveryTrailingSlashAndAppendsV1) {
  const EndpointCase cases[] = {
      {"https://p.example", "https://p.example/v1"},
      {"https://p.example/", "https://p.example/v1"},
      {"https://p.example///", "https://p.example/v1"},
      {"https://p.example/v1", "https://p.example/v1/v1"},
      {"https://p.example/ ", "https://p.example/ /v1"},
      {"", "/v1"},
      {"///", "/v1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(credential_endpoint(c.proxy_base), c.endpoint) << c.proxy_base;
}

}  // namespace
}  // namespace zelmar::cloud

#include "cloud/registration.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "cloud/credentials.hpp"
#include "platform/process_runner.hpp"
#include "support/cloud_standin.hpp"
#include "support/keyring_scratch.hpp"
#include "support/recording_event_sink.hpp"
#include "support/temp_dir.hpp"

namespace zelmar::cloud {
namespace {

using namespace std::chrono_literals;
using testing::CloudRoute;
using testing::ScopedEnv;
using testing::StandinReply;

// Holds the same three values as kNew below; the two have to be changed together.
constexpr std::string_view kNewRegistration =
    R"({"install_id":"id-new","litellm_key":"sk-new","proxy_base_url":"https://proxy.new",)"
    R"("default_model":"m"})";

// The real store underneath; notes the order of writes and can refuse the write of one entry
// the way the Secret Service refuses (a store failure cannot be provoked per entry otherwise).
class ObservedStore final : public platform::CredentialStore {
 public:
  // Keeps only a reference, so the wrapped store has to outlive this object.
  explicit ObservedStore(platform::CredentialStore& inner) : inner_(inner) {}

  Result<std::optional<std::string>> read_credential(std::string_view entry) override {
    return inner_.read_credential(entry);
  }
  Result<void> write_credential(std::string_view entry, std::string_view value) override {
    {
      // The lock covers the list alone, not the write below. Concurrent runs are therefore not put
      // in sequence by this wrapper, and the test for them shows what ensure_registered itself
      // does.
      std::lock_guard lock(mutex_);
      // Noted before the refusal is decided, so writes() lists attempts: a refused entry is the
      // last one in the list.
      writes_.emplace_back(entry);
    }
    // While no refusal is set the name is empty and matches none of the three entries.
    if (entry == refused_)
      return fail(ErrorKind::ConfigError,
                  fmt::format("keyring write failed for {}: Platform secure storage failure: "
                              "refused by test",
                              entry));
    return inner_.write_credential(entry, value);
  }

  // Not guarded by the mutex, so it has to be called before a run starts.
  void refuse_writes_of(std::string entry) { refused_ = std::move(entry); }
  // Returns a copy taken under the lock, which stays valid while other threads go on writing.
  std::vector<std::string> writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
  }

 private:
  platform::CredentialStore& inner_;
  std::string refused_;
  // Mutable because the const reader above has to lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> writes_;
};

// The three keyring entries as one value, so that a single comparison covers the whole state.
// nullopt means that the entry does not exist.
struct Entries {
  std::optional<std::string> key;
  std::optional<std::string> install_id;
  std::optional<std::string> proxy_base;
  bool operator==(const Entries&) const = default;
};

const Entries kNone{};
// No value here occurs in kNew, so a mixture left by a run that stopped halfway shows exactly
// which writes took place.
const Entries kOld{"sk-old", "id-old", "https://proxy.old"};
const Entries kNew{"sk-new", "id-new", "https://proxy.new"};

void PrintTo(const Entries& e, std::ostream* os) {
  *os << "{" << e.key.value_or("-") << ", " << e.install_id.value_or("-") << ", "
      << e.proxy_base.value_or("-") << "}";
}

class RegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZELMAR_REQUIRE_SECRET_SERVICE();
    ASSERT_TRUE(standin.start());
    base.emplace("ZELMAR_SIDECAR_BASE", standin.base_url());
    standin.script(CloudRoute::Register, StandinReply(200, std::string(kNewRegistration)));
  }

  // Writes to the keyring's own store, not through the observing wrapper, so the preparation does
  // not appear in writes(). Entries without a value are skipped, not deleted, which relies on an
  // empty keyring.
  void store_entries(const Entries& e) {
    const std::pair<std::string_view, const std::optional<std::string>*> entries[] = {
        {kKeyEntry, &e.key}, {kInstallIdEntry, &e.install_id}, {kProxyBaseEntry, &e.proxy_base}};
    for (const auto& [name, value] : entries) {
      if (*value) {
        ASSERT_TRUE(keyring.store().write_credential(name, **value));
      }
    }
  }

  // Reads past the wrapper too, and so reports what really reached the keyring.
  Entries stored() {
    return {keyring.store().read_credential(kKeyEntry).value(),
            keyring.store().read_credential(kInstallIdEntry).value(),
            keyring.store().read_credential(kProxyBaseEntry).value()};
  }

  // "register" or "me <bearer key>" for every request the service saw, in order.
  std::vector<std::string> requests() const {
    std::vector<std::string> out;
    for (const auto& r : standin.requests()) {
      // A registration must not carry a key. If one did, the different text would make the
      // comparison with the expected list fail.
      if (r.route == CloudRoute::Register)
        out.push_back(r.header("Authorization") ? "register with credential" : "register");
      else if (r.route == CloudRoute::Me)
        out.push_back("me " + r.header("Authorization").value_or("without credential"));
      else
        out.push_back(r.method + " " + r.path);
    }
    return out;
  }

  testing::ScratchKeyring keyring;
  // Refers to the keyring's store, so it has to stay declared after the keyring.
  ObservedStore store{keyring.store()};
  testing::CloudStandin standin;
  std::optional<ScopedEnv> base;
};

// One run: the state before it, the replies and refusal that steer it, and the requests, writes,
// error and state expected after it.
struct RegistrationCase {
  const char* name;
  Entries before;
  std::vector<StandinReply> me_replies;  // queued; the stand-in's default status reply after
  // Without a value the registration scripted in SetUp stays in force.
  std::optional<StandinReply> register_reply;
  // Name of the entry whose write is refused; empty for none.
  std::string refused_write;
  std::vector<std::string> requests;
  std::vector<std::string> writes;
  std::string error;  // display text; empty for success
  Entries after;
};

void PrintTo(const RegistrationCase& c, std::ostream* os) { *os << c.name; }

// The key comes first. A run that stops after one write has therefore already kept the new key,
// and the next run can use it.
const std::vector<std::string> kAllWrites = {"litellm_key", "install_id", "proxy_base_url"};
// Eight of the nine status fields. `currency` is absent, so a 200 with this body cannot be read.
const std::string kMissingCurrency =
    R"({"install_id":"i","spend_display_eur":1,"max_display_eur":2,"balance_display_eur":1,)"
    R"("markup_multiplier":1,"default_model":"m","low_balance":false,"out_of_credit":false})";

class RegistrationTable : public RegistrationTest,
                          public ::testing::WithParamInterface<RegistrationCase> {};

TEST_P(RegistrationTable, LeavesTheStoreAsExpected) {
  const RegistrationCase& c = GetParam();
  store_entries(c.before);
  // Queued replies are used up first. With one 401 queued, the old key is refused and the status
  // request with the new key gets the default reply.
  if (!c.me_replies.empty()) standin.script_queue(CloudRoute::Me, c.me_replies);
  if (c.register_reply) standin.script(CloudRoute::Register, *c.register_reply);
  if (!c.refused_write.empty()) store.refuse_writes_of(c.refused_write);

  auto result = ensure_registered(store);

  if (c.error.empty()) {
    ASSERT_TRUE(result) << error_display(result.error());
    // The balance of the default status reply, which ends each successful case in the table.
    EXPECT_EQ(result->balance_display_eur, 8.75);
  } else {
    ASSERT_FALSE(result);
    EXPECT_EQ(error_display(result.error()), c.error);
  }
  EXPECT_EQ(requests(), c.requests);
  EXPECT_EQ(store.writes(), c.writes);
  EXPECT_EQ(stored(), c.after);
}

// Only 401 and 404 lead to a new registration; after a 403, a 500 or an unreadable 200 the old key
// stays and nothing is written. Writes stop at the first refusal and earlier ones are not undone:
// if the install id is refused, `sk-new` stands beside `id-old`. A registration reply is read
// completely before the first write, so one without a proxy base stores nothing. A 401 for the new
// key ends the run, with no second registration, and leaves the new entries in place.
INSTANTIATE_TEST_SUITE_P(
    Runs, RegistrationTable,
    ::testing::Values(
        RegistrationCase{"FirstStart",
                         kNone,
                         {},
                         {},
                         "",
                         {"register", "me Bearer sk-new"},
                         kAllWrites,
                         "",
                         kNew},
        RegistrationCase{"StoredKeyAccepted", kOld, {}, {}, "", {"me Bearer sk-old"}, {}, "", kOld},
        RegistrationCase{"StoredKeyUnknown401",
                         kOld,
                         {StandinReply(401, "unknown")},
                         {},
                         "",
                         {"me Bearer sk-old", "register", "me Bearer sk-new"},
                         kAllWrites,
                         "",
                         kNew},
        RegistrationCase{"StoredKeyGone404",
                         kOld,
                         {StandinReply(404, R"({"error":"gone"})")},
                         {},
                         "",
                         {"me Bearer sk-old", "register", "me Bearer sk-new"},
                         kAllWrites,
                         "",
                         kNew},
        RegistrationCase{"StoredKeyForbidden403",
                         kOld,
                         {StandinReply(403, "forbidden")},
                         {},
                         "",
                         {"me Bearer sk-old"},
                         {},
                         "ZelmarCloud API error (403): me: forbidden",
                         kOld},
        RegistrationCase{"StoredKeyServerError500",
                         kOld,
                         {StandinReply(500, "")},
                         {},
                         "",
                         {"me Bearer sk-old"},
                         {},
                         "ZelmarCloud API error (500): me: ",
                         kOld},
        RegistrationCase{"StoredKeyStatusUnreadable",
                         kOld,
                         {StandinReply(200, kMissingCurrency)},
                         {},
                         "",
                         {"me Bearer sk-old"},
                         {},
                         "Failed to parse response: cloud me response parse error: missing field "
                         "`currency`. Body: " +
                             kMissingCurrency,
                         kOld},
        RegistrationCase{"RegistrationRefused",
                         kNone,
                         {},
                         StandinReply(503, "busy"),
                         "",
                         {"register"},
                         {},
                         "ZelmarCloud API error (503): register: busy",
                         kNone},
        RegistrationCase{"RegistrationWithoutProxyBase",
                         kNone,
                         {},
                         StandinReply(200, R"({"install_id":"i","litellm_key":"k",)"
                                           R"("default_model":"m"})"),
                         "",
                         {"register"},
                         {},
                         "Failed to parse response: cloud register response parse error: "
                         "missing field `proxy_base_url`. Body: {\"install_id\":\"i\","
                         "\"litellm_key\":\"[redacted]\",\"default_model\":\"m\"}",
                         kNone},
        RegistrationCase{"KeyWriteFails",
                         kOld,
                         {StandinReply(401, "")},
                         {},
                         "litellm_key",
                         {"me Bearer sk-old", "register"},
                         {"litellm_key"},
                         "Configuration error: keyring write failed for litellm_key: Platform "
                         "secure storage failure: refused by test",
                         kOld},
        RegistrationCase{"InstallIdWriteFails",
                         kOld,
                         {StandinReply(401, "")},
                         {},
                         "install_id",
                         {"me Bearer sk-old", "register"},
                         {"litellm_key", "install_id"},
                         "Configuration error: keyring write failed for install_id: Platform "
                         "secure storage failure: refused by test",
                         {"sk-new", "id-old", "https://proxy.old"}},
        RegistrationCase{"InstallIdWriteFailsOnFirstStart",
                         kNone,
                         {},
                         {},
                         "install_id",
                         {"register"},
                         {"litellm_key", "install_id"},
                         "Configuration error: keyring write failed for install_id: Platform "
                         "secure storage failure: refused by test",
                         {"sk-new", std::nullopt, std::nullopt}},
        RegistrationCase{"ProxyBaseWriteFails",
                         kOld,
                         {StandinReply(404, "")},
                         {},
                         "proxy_base_url",
                         {"me Bearer sk-old", "register"},
                         kAllWrites,
                         "Configuration error: keyring write failed for proxy_base_url: Platform "
                         "secure storage failure: refused by test",
                         {"sk-new", "id-new", "https://proxy.old"}},
        RegistrationCase{"ConfirmationRefused",
                         kNone,
                         {StandinReply(401, "still unknown")},
                         {},
                         "",
                         {"register", "me Bearer sk-new"},
                         kAllWrites,
                         "ZelmarCloud API error (401): me: still unknown",
                         kNew}),
    [](const auto& info) { return info.param.name; });

TEST_F(RegistrationTest, UnreadableKeyEndsTheRunBeforeAnyRequest) {
  // Neither byte can occur in UTF-8. The failed read must not pass for an absent key, because the
  // run would then register and replace the entry.
  keyring.put_raw(kKeyEntry, "\xff\xfe");
  auto result = ensure_registered(store);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            ZelmarError::of(ErrorKind::ConfigError,
                            "keyring read failed for litellm_key: Data is not UTF-8 encoded"));
  EXPECT_TRUE(standin.requests().empty());
  EXPECT_TRUE(store.writes().empty());
}

TEST_F(RegistrationTest, NoNetworkIsTheResultWithoutRetry) {
  store_entries(kOld);
  // Nothing is expected to listen on port 1. An unreachable service says nothing about the key, so
  // the old entries have to survive.
  ScopedEnv closed("ZELMAR_SIDECAR_BASE", "http://127.0.0.1:1");
  auto result = ensure_registered(store);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), ZelmarError::of(ErrorKind::NetworkError,
                                            "error sending request for url "
                                            "(http://127.0.0.1:1/api/me)"));
  EXPECT_EQ(stored(), kOld);
}

TEST_F(RegistrationTest, ConcurrentRunsRegisterOnce) {
  // The slow reply keeps the first run inside its registration while the second one starts.
  standin.script(CloudRoute::Register, StandinReply(200, std::string(kNewRegistration), 300ms));
  // std::launch::async forces a thread for each run; with the default policy both could be
  // deferred and run one after the other inside get().
  auto first = std::async(std::launch::async, [&] { return ensure_registered(store); });
  auto second = std::async(std::launch::async, [&] { return ensure_registered(store); });
  // If this fails and the test returns early, the destructors of the futures still wait for both
  // runs, so the captured store is not used after its end.
  ASSERT_TRUE(first.get());
  ASSERT_TRUE(second.get());
  // One registration for two successful runs means that the later one waited and then found the
  // key that the first had stored.
  EXPECT_EQ(standin.requests(CloudRoute::Register).size(), 1u);
  // Three writes in all, so the second run did not write the entries again.
  EXPECT_EQ(store.writes(), kAllWrites);
  EXPECT_EQ(stored(), kNew);
}

class FirstLaunch : public RegistrationTest {
 protected:
  // Runs the start-up task and returns what it wrote to stderr.
  std::string run() {
    ::testing::internal::CaptureStderr();
    // The task has to finish within this call, since the capture ends right after it and the tests
    // look at the events at once.
    first_launch_registration(app);
    return ::testing::internal::GetCapturedStderr();
  }

  platform::SystemProcessRunner runner;
  testing::RecordingEventSink events;
  // Uses the observing store of the base class, which is constructed before the members declared
  // here.
  AppHandle app{runner, events, store};
};

TEST_F(FirstLaunch, AnnouncesReadyWithNullAndWritesNothingToStderr) {
  EXPECT_EQ(run(), "");
  // The event carries no record, only the JSON text `null`. Comparing the full list also rules out
  // a second event.
  EXPECT_EQ(events.events(),
            (std::vector<std::pair<std::string, std::string>>{{"cloud-ready", "null"}}));
  EXPECT_EQ(stored(), kNew);
}

TEST_F(FirstLaunch, FailureWritesTheLineAndSendsTheDisplayText) {
  // With a stored key the run starts at the status request, and the scripted 403 ends it there.
  store_entries(kOld);
  standin.script(CloudRoute::Me, StandinReply(403, R"({"error":"forbidden"})"));
  const std::string display = R"(ZelmarCloud API error (403): me: {"error":"forbidden"})";
  EXPECT_EQ(run(), "[cloud] first-launch registration failed: " + display + "\n");
  // The event has the same text as the stderr line, but as a JSON string: the quotes of the
  // service's body are escaped, and the `[cloud]` prefix is left out.
  EXPECT_EQ(
      events.events(),
      (std::vector<std::pair<std::string, std::string>>{
          {"cloud-error", R"("ZelmarCloud API error (403): me: {\"error\":\"forbidden\"}")"}}));
  // Neither a retry nor a registration follows the 403.
  EXPECT_EQ(standin.requests().size(), 1u);
}

TEST_F(FirstLaunch, NoNetworkSendsANetworkErrorOnce) {
  ScopedEnv closed("ZELMAR_SIDECAR_BASE", "http://127.0.0.1:1");
  // The keyring is empty here, so the first request, and with it the URL in the message, is the
  // registration and not the status.
  const std::string display =
      "Network error: error sending request for url (http://127.0.0.1:1/api/register)";
  EXPECT_EQ(run(), "[cloud] first-launch registration failed: " + display + "\n");
  ASSERT_EQ(events.events().size(), 1u);
  EXPECT_EQ(events.events()[0].first, "cloud-error");
  // The text contains nothing that JSON has to escape, so adding the outer quotes gives the exact
  // payload.
  EXPECT_EQ(events.events()[0].second, "\"" + display + "\"");
  // No reply arrived, so there is nothing to store, and the next start finds the keyring as empty
  // as before.
  EXPECT_EQ(stored(), kNone);
}

}  // namespace
}  // namespace zelmar::cloud

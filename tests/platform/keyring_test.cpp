/*
 * Checks the credential store against a running Secret Service, and its error texts where the
 * service cannot or need not be reached. ScratchKeyring supplies the store and also lets a test
 * list the raw items or plant one past the store. A read has three outcomes, an error, success
 * without a value and success with one, so the outer result is checked before the optional inside
 * it. Tests that need the live service begin with ZELMAR_REQUIRE_SECRET_SERVICE; the last three do
 * without.
 */
#include "platform/keyring.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <iostream>

#include "cloud/credentials.hpp"
#include "support/keyring_scratch.hpp"

namespace zelmar::platform {
namespace {

using testing::ScratchKeyring;

struct RoundTripCase {
  const char* name;
  std::string value;
};

// gtest finds this overload through the argument's namespace and prints the case by name. Its
// default output would be a dump of the object.
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

class KeyringRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(KeyringRoundTrip, ReadsBackWhatWasWritten) {
  ZELMAR_REQUIRE_SECRET_SERVICE();
  ScratchKeyring keyring;
  ASSERT_TRUE(keyring.store().write_credential("litellm_key", GetParam().value));
  auto read = keyring.store().read_credential("litellm_key");
  ASSERT_TRUE(read) << read.error().message;
  // Tells an empty value from a missing entry: the Empty case must come back as a string that is
  // present and has no characters.
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ(**read, GetParam().value);
}

// NonAscii mixes UTF-8 sequences of two, three and four bytes. The length of 7 in LineBreaksAndNul
// keeps the NUL and the c behind it, so a store that treats values as C strings would fail.
INSTANTIATE_TEST_SUITE_P(
    Values, KeyringRoundTrip,
    ::testing::Values(RoundTripCase{"Ascii", "sk-1234567890abcdef"},
                      RoundTripCase{"NonAscii",
                                    "cl\xC3\xA9-\xE3\x82\xAD\xE3\x83\xBC-\xF0\x9F\x94\x91"},
                      RoundTripCase{"Empty", ""},
                      RoundTripCase{"LineBreaksAndNul", std::string("a\nb\r\n\0c", 7)},
                      RoundTripCase{"Long", std::string(8000, 'k')}),
    [](const auto& info) { return info.param.name; });

TEST(Keyring, MissingEntryIsNothingNotAnError) {
  ZELMAR_REQUIRE_SECRET_SERVICE();
  ScratchKeyring keyring;
  auto read = keyring.store().read_credential("install_id");
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_FALSE(read->has_value());
}

TEST(Keyring, SecondWriteReplacesTheFirst) {
  ZELMAR_REQUIRE_SECRET_SERVICE();
  ScratchKeyring keyring;
  ASSERT_TRUE(keyring.store().write_credential("install_id", "first"));
  ASSERT_TRUE(keyring.store().write_credential("install_id", "second"));
  EXPECT_EQ(keyring.store().read_credential("install_id").value(), "second");
  // Reading alone could hide a leftover item with the same name, so the items are counted too.
  EXPECT_EQ(keyring.items().size(), 1u);
}

TEST(Keyring, EntriesAreKeptApartByName) {
  ZELMAR_REQUIRE_SECRET_SERVICE();
  ScratchKeyring keyring;
  ASSERT_TRUE(keyring.store().write_credential("litellm_key", "key"));
  ASSERT_TRUE(keyring.store().write_credential("install_id", "id"));
  EXPECT_EQ(keyring.store().read_credential("litellm_key").value(), "key");
  EXPECT_EQ(keyring.store().read_credential("install_id").value(), "id");
  EXPECT_EQ(keyring.store().read_credential("proxy_base_url").value(), std::nullopt);
}

// Eight threads share one keyring, each with an entry of its own, so a value mixed up between
// calls shows as a mismatch in the thread that reads it.
TEST(Keyring, CallsFromManyThreadsAtOnce) {
  ZELMAR_REQUIRE_SECRET_SERVICE();
  ScratchKeyring keyring;
  std::vector<std::future<bool>> runs;
  for (int t = 0; t < 8; ++t)
    runs.push_back(std::async(std::launch::async, [&keyring, t] {
      const std::string entry = "entry-" + std::to_string(t);
      for (int i = 0; i < 5; ++i) {
        const std::string value = entry + "-" + std::to_string(i);
        if (!keyring.store().write_credential(entry, value)) return false;
        auto read = keyring.store().read_credential(entry);
        if (!read || *read != value) return false;
      }
      return true;
    }));
  // get() waits for its thread, so all writes are done before the items are counted. Forty writes
  // to eight names must leave eight items.
  for (auto& run : runs) EXPECT_TRUE(run.get());
  EXPECT_EQ(keyring.items().size(), 8u);
}

TEST(Keyring, StoresOneLabelledItemWithServiceAndUserAttributes) {
  ZELMAR_REQUIRE_SECRET_SERVICE();
  ScratchKeyring keyring;
  ASSERT_TRUE(keyring.store().write_credential("proxy_base_url", "https://p.example"));
  // Looks at the stored item directly, since a read through the store would not show under which
  // attributes and label it was filed.
  auto items = keyring.items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].attributes.at("service"), keyring.service());
  EXPECT_EQ(items[0].attributes.at("username"), "proxy_base_url");
  EXPECT_NE(items[0].label.find("Zelmar Zevuruvov"), std::string::npos) << items[0].label;
  EXPECT_EQ(items[0].secret, "https://p.example");
}

TEST(Keyring, ForeignValueThatIsNotUtf8FailsEveryRead) {
  ZELMAR_REQUIRE_SECRET_SERVICE();
  ScratchKeyring keyring;
  // The byte 0xff cannot occur in UTF-8, so the first byte is enough to make the value unreadable
  // as text.
  keyring.put_raw("install_id", "\xff\xfe\x00x");
  // The second read must fail in the same way, so a failed read may not change the entry or what
  // the store remembers of it.
  for (int i = 0; i < 2; ++i) {
    auto read = keyring.store().read_credential("install_id");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), ZelmarError::of(ErrorKind::ConfigError,
                                            "keyring read failed for install_id: Data is not "
                                            "UTF-8 encoded"));
  }
}

TEST(Keyring, UnusableNamesFailBeforeTheServiceIsAsked) {
  SecretServiceStore store("com.example.service");
  auto read = store.read_credential("");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message,
            "keyring init failed: Attribute user is invalid: cannot be empty");
  // Creating a store with an empty service name does not fail; the first call on it reports the
  // problem.
  SecretServiceStore unnamed("");
  auto write = unnamed.write_credential("install_id", "secret-value");
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().kind, ErrorKind::ConfigError);
  EXPECT_EQ(write.error().message,
            "keyring init failed: Attribute service is invalid: cannot be empty");
}

// The connection to the bus is made once per process, so an unreachable bus is tried in a
// fresh child process.
TEST(KeyringDeathTest, UnreachableServiceIsAnAccessFailureWithoutTheValue) {
  // The threadsafe style starts the test program afresh for the child, where a plain fork would
  // inherit a bus connection made by earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto probe = [] {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zelmar-bus", 1);
    SecretServiceStore store("com.example.service");
    auto write = store.write_credential("litellm_key", "secret-value");
    auto read = store.read_credential("litellm_key");
    // EXPECT_EXIT matches its pattern against stderr, so both outcomes are printed there. The exit
    // code is 0 even if a call succeeds, which leaves the pattern to tell the difference.
    std::cerr << (write ? std::string("written") : write.error().message) << "\n"
              << (read ? std::string("read") : read.error().message) << "\n";
    std::exit(0);
  };
  EXPECT_EXIT(probe(), ::testing::ExitedWithCode(0),
              "keyring write failed for litellm_key: Couldn't access platform secure storage: "
              ".+\nkeyring read failed for litellm_key: Couldn't access platform secure "
              "storage: ");
}

TEST(Keyring, ApplicationStoreUsesTheCloudServiceName) {
  // A cast to a reference throws std::bad_cast when the object is of another type, so a different
  // kind of store fails the test here.
  auto& store = dynamic_cast<SecretServiceStore&>(cloud::system_credential_store());
  // The service name is filed with each item, so items written under one name do not match a store
  // that uses another.
  EXPECT_EQ(store.service(), "com.morvalintex.zelmar-quarn.cloud");
}

}  // namespace
}  // namespace zelmar::platform

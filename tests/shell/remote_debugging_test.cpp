/*
 * Checks how a port setting becomes a debugging address, and that `configure_remote_debugging`
 * clears or overwrites the engine's own variable accordingly.
 */
#include "shell/remote_debugging.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/temp_dir.hpp"

namespace zelmar::shell {
namespace {

struct AddressCase {
  // Null stands for an unset variable, which is not the same input as an empty string, though both
  // give no address.
  const char* port;
  std::optional<std::string> address;
};

void PrintTo(const AddressCase& c, std::ostream* out) {
  *out << '"' << (c.port ? c.port : "(unset)") << '"';
}

class RemoteDebuggingAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(RemoteDebuggingAddress, OnlyAPortNumberOpensTheLoopbackAddress) {
  EXPECT_EQ(remote_debugging_address(GetParam().port), GetParam().address);
}

// The whole text must be a number from 1 to 65535: `92a` and a leading blank are refused, not cut
// down to the digits.
INSTANTIATE_TEST_SUITE_P(
    Ports, RemoteDebuggingAddress,
    ::testing::Values(AddressCase{"9222", "127.0.0.1:9222"}, AddressCase{"1", "127.0.0.1:1"},
                      AddressCase{"65535", "127.0.0.1:65535"}, AddressCase{nullptr, std::nullopt},
                      AddressCase{"", std::nullopt}, AddressCase{"0", std::nullopt},
                      AddressCase{"65536", std::nullopt}, AddressCase{"-1", std::nullopt},
                      AddressCase{"92a", std::nullopt}, AddressCase{"0.0.0.0:9222", std::nullopt},
                      AddressCase{" 9222", std::nullopt}));

TEST(RemoteDebugging, StaysClosedUnlessTheTestsAskWhateverTheEnginesOwnSwitchSays) {
  // The engine's variable starts out open to all interfaces: without a port the call removes it,
  // and with port 9333 it writes the loopback address.
  const std::string engine_switch = "0.0.0.0:9222";
  testing::ScopedEnv engine("QTWEBENGINE_REMOTE_DEBUGGING", engine_switch);
  {
    testing::ScopedEnv port(kRemoteDebugPortVariable, nullptr);
    configure_remote_debugging();
    EXPECT_EQ(std::getenv("QTWEBENGINE_REMOTE_DEBUGGING"), nullptr);
  }
  {
    testing::ScopedEnv port(kRemoteDebugPortVariable, std::string("9333"));
    configure_remote_debugging();
    ASSERT_NE(std::getenv("QTWEBENGINE_REMOTE_DEBUGGING"), nullptr);
    EXPECT_STREQ(std::getenv("QTWEBENGINE_REMOTE_DEBUGGING"), "127.0.0.1:9333");
  }
}

}  // namespace
}  // namespace zelmar::shell

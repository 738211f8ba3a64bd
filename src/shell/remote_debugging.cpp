/*
 * Turns a port number from the environment into a loopback address for the web engine's switch.
 * The switch is either overwritten or removed, so an inherited value does not survive the call.
 */
#include "shell/remote_debugging.hpp"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace zelmar::shell {

namespace {

// The web engine's own switch; it takes "port" or "address:port".
constexpr char kEngineVariable[] = "QTWEBENGINE_REMOTE_DEBUGGING";

}  // namespace

std::optional<std::string> remote_debugging_address(const char* port) {
  if (!port || !*port) return std::nullopt;
  const char* end = port + std::strlen(port);
  unsigned value = 0;
  const auto [stop, error] = std::from_chars(port, end, value);
  // Trailing text is refused by the stop check: "9222x" parses as 9222 but stops at the x. "70000"
  // parses whole and fails only on the range.
  if (error != std::errc() || stop != end || value == 0 || value > 65535) return std::nullopt;
  return "127.0.0.1:" + std::to_string(value);
}

void configure_remote_debugging() {
  if (auto address = remote_debugging_address(std::getenv(kRemoteDebugPortVariable))) {
    ::setenv(kEngineVariable, address->c_str(), 1);
  } else {
    ::unsetenv(kEngineVariable);
  }
}

}  // namespace zelmar::shell

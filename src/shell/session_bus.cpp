#include "shell/session_bus.hpp"

#include <gio/gio.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace zelmar::shell {

namespace {

constexpr char kAddressVariable[] = "DBUS_SESSION_BUS_ADDRESS";

bool has_address() {
  const char* address = std::getenv(kAddressVariable);
  return address && *address;
}

}  // namespace

void keep_session_bus_from_autolaunching() {
  if (has_address()) return;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    const std::string socket = std::string(runtime) + "/bus";
    std::error_code error;
    if (std::filesystem::is_socket(socket, error)) {
      const std::unique_ptr<char, decltype(&g_free)> escaped(
          g_dbus_address_escape_value(socket.c_str()), &g_free);
      ::setenv(kAddressVariable, ("unix:path=" + std::string(escaped.get())).c_str(), 1);
      return;
    }
  }
  leave_session_bus();
}

bool session_bus_is_mute(const PortalColourSchemeQuestion& question) {
  if (!has_address() || !question.bus_fell_silent()) return false;
  // A bus merely slow under load gets a second, longer chance before it is given up.
  return PortalColourSchemeQuestion(kMuteBusLimit).bus_fell_silent();
}

void leave_session_bus() {
  // No socket can live under a character device, so connecting fails at once with ENOTDIR.
  ::setenv(kAddressVariable, "unix:path=/dev/null/no-session-bus", 1);
}

}  // namespace zelmar::shell

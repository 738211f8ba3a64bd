#include "shell/session_bus.hpp"

#include <gio/gio.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace zelmar::shell {

namespace {

constexpr char kAddressVariable[] = "DBUS_SESSION_BUS_ADDRESS";
// No socket can live under a character device, so connecting fails at once with ENOTDIR.
constexpr std::string_view kNoBus = "unix:path=/dev/null/no-session-bus";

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
  const char* address = std::getenv(kAddressVariable);
  // No bus was asked: none is named, it would first have to be started, or it is none by design.
  if (!has_address() || std::strstr(address, "autolaunch:") || address == kNoBus) return false;
  if (question.bus_answered()) return false;
  // A bus merely slow under load gets a second, longer chance before it is given up.
  return !PortalColourSchemeQuestion(kMuteBusLimit).bus_answered();
}

void leave_session_bus() { ::setenv(kAddressVariable, std::string(kNoBus).c_str(), 1); }

}  // namespace zelmar::shell

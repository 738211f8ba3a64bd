#pragma once

#include <chrono>

#include "shell/colour_scheme.hpp"

namespace zelmar::shell {

// With DBUS_SESSION_BUS_ADDRESS unset, the toolkit's bus library and the keyring's would each
// start a bus daemon of their own on an X display (and the bus a keyring daemon), which outlive
// the app. Before anything can connect, an unset address is pointed at the user's bus socket in
// $XDG_RUNTIME_DIR when there is one (where both libraries would look first), else where no bus
// can be, so every connection fails at once and the keyring reports that it cannot be reached.
void keep_session_bus_from_autolaunching();

// Whether the session bus named by DBUS_SESSION_BUS_ADDRESS does not answer: neither `question`
// nor a second try given kMuteBusLimit more got an answer from it.
inline constexpr std::chrono::milliseconds kMuteBusLimit{3000};
bool session_bus_is_mute(const PortalColourSchemeQuestion& question);

// Points this process's session-bus address where no bus can be, so every later connection (the
// toolkit's accessibility bridge, the keyring) fails at once instead of waiting on a mute bus.
void leave_session_bus();

}  // namespace zelmar::shell

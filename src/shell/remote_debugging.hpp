#pragma once

#include <optional>
#include <string>

namespace zelmar::shell {

// The variable through which the end-to-end tests ask for remote debugging of the page: a port
// number. Normal launches never set it.
inline constexpr char kRemoteDebugPortVariable[] = "ZELMAR_REMOTE_DEBUG_PORT";

// "127.0.0.1:{port}" for a port number from 1 to 65535, else none.
std::optional<std::string> remote_debugging_address(const char* port);

// Opens remote debugging on the loopback port that ZELMAR_REMOTE_DEBUG_PORT names, and keeps it
// closed otherwise, whatever the web engine's own switch says. Before the web engine starts.
void configure_remote_debugging();

}  // namespace zelmar::shell

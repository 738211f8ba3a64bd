#pragma once

#include <string>
#include <string_view>

#include "lib/dispatcher.hpp"

namespace zelmar::cloud {

// The endpoint the page hands to transcription and report requests: the proxy base with every
// trailing '/' removed, followed by "/v1".
std::string credential_endpoint(std::string_view proxy_base);

}  // namespace zelmar::cloud

namespace zelmar::commands {

// cloud_status, cloud_get_credential, cloud_install_id, cloud_create_topup, cloud_open_portal
// and cloud_ensure_registered. Each call reads the credential store anew and makes its own
// client; none but cloud_ensure_registered registers.
void register_cloud_commands(CommandTable& table);

}  // namespace zelmar::commands

#pragma once

#include <string_view>

#include "platform/credential_store.hpp"

namespace zelmar::cloud {

// Everything the cloud account keeps lives under this service name in the credential store.
inline constexpr std::string_view kCredentialService = "com.morvalintex.zelmar-quarn.cloud";

// The three entries, all written by a successful registration in this order.
inline constexpr std::string_view kKeyEntry = "litellm_key";
inline constexpr std::string_view kInstallIdEntry = "install_id";
inline constexpr std::string_view kProxyBaseEntry = "proxy_base_url";

// The user's Secret Service under kCredentialService; what the running application uses.
platform::CredentialStore& system_credential_store();

}  // namespace zelmar::cloud

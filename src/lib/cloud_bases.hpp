#pragma once

#include <string_view>

namespace zelmar::cloud {

// Built-in addresses of the cloud service: the account API and the model proxy. They lie under
// the reserved .invalid domain because the service is not part of this repository; the
// environment variable ZELMAR_SIDECAR_BASE points account calls elsewhere. The window's
// content-security policy admits exactly these two hosts. No path, no trailing slash.
inline constexpr std::string_view DEFAULT_CLOUD_API_BASE = "https://api.zelmar-cloud.invalid";
inline constexpr std::string_view DEFAULT_PROXY_BASE_URL = "https://proxy.zelmar-cloud.invalid";

}  // namespace zelmar::cloud

#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelmar {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::string_view data);

// Standard base64 with padding.
std::string base64_encode(std::string_view data);

// The policy source that allows exactly this script or style text: 'sha256-<base64 digest>'.
std::string csp_hash_source(std::string_view content);

}  // namespace zelmar

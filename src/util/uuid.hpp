#pragma once

#include <string>

namespace zelmar::util {

// A random version-4 UUID (RFC 4122 variant) from the system's cryptographic source, as 36
// lowercase characters: 8-4-4-4-12 hexadecimal digits joined by hyphens.
std::string random_uuid_v4();

}  // namespace zelmar::util

#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <system_error>

namespace zelmar::util {

// How many refusals of the kernel's random source are borne before giving up: a sandbox that
// refuses it (a seccomp profile without getrandom) refuses every time.
inline constexpr int kRandomTries = 8;

// Fills `out` from the kernel's random source; the OS error of the last refusal when it keeps
// refusing.
std::error_code random_bytes(std::span<unsigned char> out);

// `bytes` random bytes as lower-case hexadecimal digits.
std::expected<std::string, std::error_code> random_hex(std::size_t bytes);

}  // namespace zelmar::util

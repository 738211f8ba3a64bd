/*
 * Draws bytes from getrandom, giving up after a fixed number of refusals, and spells them as
 * hexadecimal digits on request.
 */
#include "util/random.hpp"

#include <sys/random.h>

#include <cerrno>

namespace zelmar::util {

std::error_code random_bytes(std::span<unsigned char> out) {
  std::size_t got = 0;
  // Counted over the whole call and not reset by a partial read; an interrupted call counts too.
  int refusals = 0;
  while (got < out.size()) {
    const ssize_t n = ::getrandom(out.data() + got, out.size() - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (++refusals == kRandomTries) {
      // A return of zero sets no errno, so EIO stands in for it.
      return {n < 0 ? errno : EIO, std::system_category()};
    }
  }
  return {};
}

std::expected<std::string, std::error_code> random_hex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  if (auto err = random_bytes({reinterpret_cast<unsigned char*>(raw.data()), raw.size()}))
    return std::unexpected(err);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * bytes);
  for (unsigned char c : raw) {
    out += kDigits[c >> 4];
    out += kDigits[c & 0xF];
  }
  return out;
}

}  // namespace zelmar::util

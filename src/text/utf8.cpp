/*
 * Turns received bytes into UTF-8 and holds the encoder used for it. A byte-order mark chooses the
 * path: UTF-16 units are paired up and re-encoded through append_utf8, while all else goes to
 * lossy_utf8. A separate helper finds where valid UTF-8 can be cut under a byte limit.
 */
#include "text/utf8.hpp"

#include <cstdint>

#include "text/unicode.hpp"

namespace zelmar::text {

// The range is not checked, so surrogates must be replaced before the call, as from_utf16 does.
// U+20AC gives E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

namespace {

constexpr char32_t kReplacement = U'\uFFFD';

std::string from_utf16(std::string_view bytes, bool big_endian) {
  std::string out;
  out.reserve(bytes.size());
  const auto unit = [&](std::size_t i) -> std::uint16_t {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    return big_endian ? static_cast<std::uint16_t>(a << 8 | b)
                      : static_cast<std::uint16_t>(b << 8 | a);
  };
  std::size_t pos = 0;
  while (pos + 1 < bytes.size()) {
    const std::uint16_t u = unit(pos);
    pos += 2;
    if (u >= 0xD800 && u <= 0xDBFF && pos + 1 < bytes.size()) {
      const std::uint16_t low = unit(pos);
      // pos passes the second unit only if it is a low surrogate; otherwise that unit is read
      // again on its own. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
      if (low >= 0xDC00 && low <= 0xDFFF) {
        pos += 2;
        append_utf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (low - 0xDC00));
        continue;
      }
    }
    append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? kReplacement : char32_t(u));
  }
  if (pos < bytes.size()) append_utf8(out, kReplacement);
  return out;
}

}  // namespace

std::string text_from_bytes(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return lossy_utf8(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return from_utf16(bytes.substr(2), false);
  if (bytes.starts_with("\xFE\xFF")) return from_utf16(bytes.substr(2), true);
  return lossy_utf8(bytes);
}

std::size_t floor_char_boundary(std::string_view text, std::size_t max_bytes) {
  if (max_bytes >= text.size()) return text.size();
  // Backs up while the byte after the cut is a continuation byte: 68 E2 82 AC with a limit of 3
  // gives 1.
  std::size_t pos = max_bytes;
  while (pos > 0 && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) --pos;
  return pos;
}

}  // namespace zelmar::text

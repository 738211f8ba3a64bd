/*
 * Reads UTF-8 strictly and builds validation, repair and white-space trimming on one scanner,
 * sequence_length. Validation stops at the first sequence the scanner rejects, repair copies what
 * it accepts and writes U+FFFD for the rest, and decode turns accepted bytes into a code point.
 * Trimming walks code points through decode from either end and returns views into the caller's
 * bytes, which must outlive them.
 */
#include "text/unicode.hpp"

#include <cstdint>

namespace zelmar::text {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence starting at `i`, or 0 with `bad` set to how many bytes
// form the maximal ill-formed subsequence there.
std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t& bad) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t b0 = byte(i);
  if (b0 < 0x80) return 1;
  std::size_t len = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  // C0 and C1 are left out: they could only spell values below U+0080 in two bytes.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    // E0 A0 80 is U+0800, the first value that needs three bytes; ED 9F BF is U+D7FF, the last
    // before the surrogates.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    // Likewise F0 90 80 80 is U+10000 and F4 8F BF BF is U+10FFFF, the last code point.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    const bool in_range = i + k < s.size() && byte(i + k) >= (k == 1 ? lo : 0x80) &&
                          byte(i + k) <= (k == 1 ? hi : 0xBF);
    if (!in_range) {
      // The byte that does not fit is left to be judged afresh: E2 82 41 gives 2, and the 41 still
      // reads as "A". As k starts at 1, callers always move forward.
      bad = k;
      return 0;
    }
  }
  return len;
}

// Decodes the well-formed sequence at `i` (see sequence_length) and advances past it.
char32_t decode(std::string_view s, std::size_t& i) {
  std::size_t bad = 0;
  const std::size_t len = sequence_length(s, i, bad);
  const auto byte = [&](std::size_t k) {
    return static_cast<char32_t>(static_cast<std::uint8_t>(s[k]));
  };
  char32_t c = 0;
  switch (len) {
    case 1:
      c = byte(i);
      break;
    case 2:
      c = ((byte(i) & 0x1F) << 6) | (byte(i + 1) & 0x3F);
      break;
    case 3:
      c = ((byte(i) & 0x0F) << 12) | ((byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F);
      break;
    case 4:
      c = ((byte(i) & 0x07) << 18) | ((byte(i + 1) & 0x3F) << 12) | ((byte(i + 2) & 0x3F) << 6) |
          (byte(i + 3) & 0x3F);
      break;
    default:
      i += bad;
      return 0xFFFD;
  }
  i += len;
  return c;
}

// Start of the code point that ends just before `end`.
std::size_t previous_start(std::string_view s, std::size_t end) {
  // Needs `end` > 0. Steps back over three continuation bytes at most, the longest tail a sequence
  // can have.
  std::size_t i = end - 1;
  while (i > 0 && end - i < 4 && (static_cast<std::uint8_t>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

}  // namespace

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_start(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t next = i;
    if (!is_white_space(decode(text, next))) break;
    i = next;
  }
  return text.substr(i);
}

std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = previous_start(text, end);
    std::size_t next = start;
    // The decoded sequence must reach `end` exactly: in 20 80 the space ends one byte short, so
    // trimming stops rather than drop the stray 80 with it.
    if (!is_white_space(decode(text, next)) || next != end) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

// `pos` must lie inside `text`, as its byte is read unchecked.
char32_t decode_next(std::string_view text, std::size_t& pos) { return decode(text, pos); }

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad = 0;
    const std::size_t len = sequence_length(bytes, i, bad);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad = 0;
    const std::size_t len = sequence_length(bytes, i, bad);
    if (len == 0) {
      out += kReplacement;
      i += bad;
    } else {
      out.append(bytes.substr(i, len));
      i += len;
    }
  }
  return out;
}

}  // namespace zelmar::text

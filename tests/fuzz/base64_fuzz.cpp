// The base64 decoder of recorded audio: every text it accepts is the canonical encoding of what
// it returns, every refusal is one of its four texts and names a real offending byte, and
// encoded bytes always decode back.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "util/base64.hpp"

namespace {

using zelmar::fuzz::expect;
using zelmar::fuzz::scan_number;

// A symbol's position is the 6-bit value it stands for, so the order must stay as it is: 0 is 'A',
// 26 is 'a', 63 is '/'.
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Takes three bytes at a time to four symbols and pads a shorter end with '=', so the result is a
// multiple of four long, and empty for empty input.
std::string encode(std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 symbols.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts to unsigned char keep a byte such as 0xFF from being sign-extended over its
    // neighbours' bits where char is signed.
    const auto v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]) << 16 |
                                              static_cast<unsigned char>(bytes[i + 1]) << 8 |
                                              static_cast<unsigned char>(bytes[i + 2]));
    for (int k = 3; k >= 0; --k) out.push_back(kAlphabet[(v >> (6 * k)) & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // The leftover bytes sit where a full group has them and the unused low bits stay zero, which
    // makes the last symbol canonical: "M" gives "TQ==".
    std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

bool names_byte(std::string_view text, std::string_view message, std::string_view lead) {
  // "{lead}{byte}, offset {i}." with text[i] == byte.
  if (!message.starts_with(lead)) return false;
  const auto comma = message.find(", offset ");
  if (comma == std::string_view::npos) return false;
  std::size_t byte = 0, offset = 0;
  // For "Invalid symbol 33, offset 4." the two scans give 33 and 4, and text[4] must then be '!'.
  // The size test has to precede the indexing.
  return scan_number(message.substr(0, comma), lead, "", byte) &&
         scan_number(message.substr(comma), ", offset ", ".", offset) && offset < text.size() &&
         static_cast<unsigned char>(text[offset]) == byte;
}

bool is_documented_refusal(std::string_view text, std::string_view message) {
  std::size_t length = 0;
  // The length is only required to be a number; it is not compared with the text.
  return names_byte(text, message, "Invalid symbol ") ||
         names_byte(text, message, "Invalid last symbol ") ||
         scan_number(message, "Invalid input length: ", "", length) || message == "Invalid padding";
}

// Encoding the result again exposes a decoder that is too lenient: "TR==" taken as "M" would come
// back as "TQ==" and fail.
void check_text(std::string_view text) {
  auto decoded = zelmar::util::base64_decode(text);
  if (decoded)
    expect(encode(*decoded) == text, "an accepted text is the canonical encoding", text);
  else
    expect(is_documented_refusal(text, decoded.error()), "refusal text", decoded.error());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = zelmar::fuzz::as_text(data, size);
  check_text(input);
  // The same input now serves as raw bytes, so the accepting path is exercised even when the input
  // is no base64 text.
  auto back = zelmar::util::base64_decode(encode(input));
  expect(back && *back == input, "encoded bytes decode back", back ? "" : back.error());
  return 0;
}

#include "util/base64.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "util/parallel.hpp"

#include "util/parallel.hpp"

namespace zelmar::util {

namespace {

constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  return t;
}

constexpr auto kTable = make_table();

std::string invalid_symbol(std::size_t offset, unsigned char byte) {
  return fmt::format("Invalid symbol {}, offset {}.", byte, offset);
}

// Decodes whole quads of `in` (no padding allowed) into `out`; `base` is the offset of `in` in
// the whole text. Returns the offset of the first bad byte, if any.
std::optional<std::size_t> decode_quads(const unsigned char* in, std::size_t len,
                                        unsigned char* out, std::size_t base) {
  for (std::size_t i = 0; i < len; i += 4, out += 3) {
    const std::uint32_t a = kTable[in[i]], b = kTable[in[i + 1]], c = kTable[in[i + 2]],
                        d = kTable[in[i + 3]];
    if ((a | b | c | d) & 0xC0) {
      for (std::size_t k = 0; k < 4; ++k)
        if (kTable[in[i + k]] == kInvalid) return base + i + k;
    }
    const std::uint32_t v = (a << 18) | (b << 12) | (c << 6) | d;
    out[0] = static_cast<unsigned char>(v >> 16);
    out[1] = static_cast<unsigned char>(v >> 8);
    out[2] = static_cast<unsigned char>(v);
  }
  return std::nullopt;
}

}  // namespace

std::expected<std::string, std::string> base64_decode(std::string_view text) {
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  const std::size_t rem = n % 4;
  // A stray character at the very end (a final line break, say) is reported first.
  if (rem == 1 && in[n - 1] != '=' && kTable[in[n - 1]] == kInvalid)
    return std::unexpected(invalid_symbol(n - 1, in[n - 1]));

  // The last group (complete or not) may hold padding; everything before it is plain quads.
  std::size_t body = n - rem;
  body = rem == 0 ? (body >= 4 ? body - 4 : 0) : body;

  std::string out;
  out.resize(body / 4 * 3 + 3);
  auto* dst = reinterpret_cast<unsigned char*>(out.data());

  // Large recordings are decoded in parallel slices; the first bad byte is still the one
  // reported, since slices are checked in order.
  const std::size_t quads = body / 4;
  const std::size_t slices = util::slice_count(quads, 1u << 18);
  std::vector<std::optional<std::size_t>> bad(slices);
  util::for_each_slice(quads, slices, [&](std::size_t s, std::size_t q0, std::size_t q1) {
    bad[s] = decode_quads(in + q0 * 4, (q1 - q0) * 4, dst + q0 * 3, q0 * 4);
  });
  for (const auto& b : bad)
    if (b) return std::unexpected(invalid_symbol(*b, in[*b]));

  // The last group: at most four symbols, padding only in its third and fourth place.
  std::size_t pads = 0, first_pad = 0, morsels = 0;
  std::array<std::uint32_t, 4> m{};
  unsigned char last_symbol = 0;
  for (std::size_t i = body; i < n; ++i) {
    const std::size_t li = i - body;
    const unsigned char b = in[i];
    if (b == '=') {
      if (li < 2) return std::unexpected(invalid_symbol(i, b));
      if (pads == 0) first_pad = li;
      ++pads;
      continue;
    }
    if (pads > 0) return std::unexpected(invalid_symbol(body + first_pad, '='));
    last_symbol = b;
    if (kTable[b] == kInvalid) return std::unexpected(invalid_symbol(i, b));
    m[morsels++] = kTable[b];
  }
  if (n > 0 && morsels < 2)
    return std::unexpected(fmt::format("Invalid input length: {}", body + morsels));
  if ((pads + morsels) % 4 != 0) return std::unexpected("Invalid padding");

  std::size_t size = body / 4 * 3;
  if (morsels >= 2) {
    const std::uint32_t v = (m[0] << 18) | (m[1] << 12) | (m[2] << 6) | m[3];
    const std::size_t bytes = morsels - 1;
    // Bits below the last whole byte must be zero for a canonical encoding.
    const std::uint32_t spare = v & ((1u << (24 - 8 * bytes)) - 1);
    if (spare != 0)
      return std::unexpected(
          fmt::format("Invalid last symbol {}, offset {}.", last_symbol, body + morsels - 1));
    for (std::size_t k = 0; k < bytes; ++k)
      dst[size + k] = static_cast<unsigned char>(v >> (16 - 8 * k));
    size += bytes;
  }
  out.resize(size);
  return out;
}

}  // namespace zelmar::util

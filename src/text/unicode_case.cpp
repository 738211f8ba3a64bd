/*
 * Lower-cases UTF-8 text by decoding it into code points, mapping each one and encoding the
 * results again. Mappings beyond ASCII come from sorted tables searched by bisection, where one
 * entry stands for a whole run of characters. to_lower handles two characters itself: U+0130,
 * which grows into two code points, and capital sigma, whose form depends on its neighbours.
 */
#include "text/unicode_case.hpp"

#include <algorithm>
#include <cstdint>
#include <span>

#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace zelmar::text {

namespace {

// Code points first .. first + span map to themselves + delta; with `alternate` only every
// other one does (the interleaved upper/lower pairs of many scripts).
struct CaseRun {
  std::uint32_t first : 21;
  std::uint32_t span : 10;
  std::uint32_t alternate : 1;
  std::int32_t delta;
};

struct CodeRange {
  std::uint32_t first : 21;
  std::uint32_t span : 11;
};

#include "text/unicode_case_tables.inc"

// The table must be sorted by first, without overlaps: the search finds the first entry starting
// after cp, so only the one before it can hold cp. First 0x100 with span 5 covers 0x100 to 0x105.
template <typename Entry>
const Entry* entry_for(std::span<const Entry> table, char32_t cp) {
  auto it = std::upper_bound(table.begin(), table.end(), cp,
                             [](char32_t value, const Entry& e) { return value < e.first; });
  if (it == table.begin()) return nullptr;
  const Entry& e = *std::prev(it);
  return cp - e.first <= e.span ? &e : nullptr;
}

bool in_table(std::span<const CodeRange> table, char32_t cp) {
  return entry_for(table, cp) != nullptr;
}

constexpr char32_t kCapitalSigma = U'\u03A3';
constexpr char32_t kSmallSigma = U'\u03C3';
constexpr char32_t kFinalSigma = U'\u03C2';
constexpr char32_t kCapitalIWithDot = U'\u0130';

// Whether, walking from `from` in `step` direction past case-ignorable characters, the first
// other character is cased.
bool cased_beyond_ignorables(const std::u32string& text, std::ptrdiff_t from, std::ptrdiff_t step) {
  for (std::ptrdiff_t i = from; i >= 0 && i < static_cast<std::ptrdiff_t>(text.size()); i += step) {
    const char32_t cp = text[static_cast<std::size_t>(i)];
    if (in_table(kIgnorable, cp)) continue;
    return in_table(kCased, cp);
  }
  return false;
}

}  // namespace

char32_t simple_lowercase(char32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  const CaseRun* run = entry_for(std::span<const CaseRun>(kLowerRuns), cp);
  // In an alternating run only even offsets map: from first 0x100, 0x102 changes and 0x101 stays.
  if (!run || (run->alternate && (cp - run->first) % 2 != 0)) return cp;
  return static_cast<char32_t>(static_cast<std::int32_t>(cp) + run->delta);
}

std::string to_lower(std::string_view text) {
  std::u32string code_points;
  for (std::size_t pos = 0; pos < text.size();) code_points.push_back(decode_next(text, pos));

  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < code_points.size(); ++i) {
    const char32_t cp = code_points[i];
    if (cp == kCapitalIWithDot) {
      out.append("i\xCC\x87");
    } else if (cp == kCapitalSigma) {
      const auto here = static_cast<std::ptrdiff_t>(i);
      // Final needs a cased character before the sigma and none after it, so a sigma standing
      // alone becomes the ordinary small one.
      const bool final = cased_beyond_ignorables(code_points, here - 1, -1) &&
                         !cased_beyond_ignorables(code_points, here + 1, 1);
      append_utf8(out, final ? kFinalSigma : kSmallSigma);
    } else {
      append_utf8(out, simple_lowercase(cp));
    }
  }
  return out;
}

}  // namespace zelmar::text

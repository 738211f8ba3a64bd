#include "text/unicode_case.hpp"

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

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

struct Unit {
  std::size_t pos;
  Decoded decoded;
};

// Whether, walking from `from` in `step` direction past case-ignorable characters, the first
// other character is cased.
bool cased_beyond_ignorables(const std::vector<Unit>& units, std::ptrdiff_t from,
                             std::ptrdiff_t step) {
  for (std::ptrdiff_t i = from; i >= 0 && i < static_cast<std::ptrdiff_t>(units.size());
       i += step) {
    const Decoded& d = units[static_cast<std::size_t>(i)].decoded;
    if (!d.valid) return false;
    if (in_table(kIgnorable, d.code_point)) continue;
    return in_table(kCased, d.code_point);
  }
  return false;
}

}  // namespace

char32_t simple_lowercase(char32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  const CaseRun* run = entry_for(std::span<const CaseRun>(kLowerRuns), cp);
  if (!run || (run->alternate && (cp - run->first) % 2 != 0)) return cp;
  return static_cast<char32_t>(static_cast<std::int32_t>(cp) + run->delta);
}

std::string to_lower(std::string_view text) {
  std::vector<Unit> units;
  for (std::size_t pos = 0; pos < text.size();) {
    const Decoded d = decode_at(text, pos);
    units.push_back({pos, d});
    pos += d.length;
  }

  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const auto& [pos, d] = units[i];
    if (!d.valid) {
      out.append(text.substr(pos, d.length));
    } else if (d.code_point == kCapitalIWithDot) {
      out.append("i\xCC\x87");
    } else if (d.code_point == kCapitalSigma) {
      const auto here = static_cast<std::ptrdiff_t>(i);
      const bool final = cased_beyond_ignorables(units, here - 1, -1) &&
                         !cased_beyond_ignorables(units, here + 1, 1);
      append_utf8(out, final ? kFinalSigma : kSmallSigma);
    } else {
      append_utf8(out, simple_lowercase(d.code_point));
    }
  }
  return out;
}

}  // namespace zelmar::text

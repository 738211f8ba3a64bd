#include "text/unicode.hpp"

#include <array>

namespace zelmar::text {

namespace {

// The UTF-8 forms of the white-space characters outside ASCII.
constexpr std::array<std::string_view, 18> kWideSpaces = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
};
constexpr std::string_view kIdeographicSpace = "\xE3\x80\x80";

bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Length of the white-space character `text` begins (or, with `at_end`, ends) with; 0 if none.
std::size_t space_length(std::string_view text, bool at_end) {
  if (text.empty()) return 0;
  if (is_ascii_space(at_end ? text.back() : text.front())) return 1;
  const auto matches = [&](std::string_view form) {
    return at_end ? text.ends_with(form) : text.starts_with(form);
  };
  for (std::string_view form : kWideSpaces)
    if (matches(form)) return form.size();
  return matches(kIdeographicSpace) ? kIdeographicSpace.size() : 0;
}

}  // namespace

std::string_view trim_start(std::string_view text) {
  while (std::size_t n = space_length(text, false)) text.remove_prefix(n);
  return text;
}

std::string_view trim_end(std::string_view text) {
  while (std::size_t n = space_length(text, true)) text.remove_suffix(n);
  return text;
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

}  // namespace zelmar::text

#include "text/charset.hpp"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>

#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace zelmar::text {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct IconvClose {
  void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};
using Converter = std::unique_ptr<void, IconvClose>;

// A converter between two charsets that iconv knows; none for a name it does not know.
Converter open_converter(const std::string& to, const std::string& from) {
  const iconv_t cd = iconv_open(to.c_str(), from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return nullptr;
  return Converter(cd);
}

std::size_t convert(const Converter& converter, char** in, std::size_t* in_left, char** out,
                    std::size_t* out_left) {
  return iconv(static_cast<iconv_t>(converter.get()), in, in_left, out, out_left);
}

constexpr std::size_t kFailed = static_cast<std::size_t>(-1);

bool is_ows(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_ows(std::string_view text) {
  while (!text.empty() && is_ows(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ows(text.back())) text.remove_suffix(1);
  return text;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  return std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

// Only the characters of registered charset names reach iconv: glibc reads a '/' as the start
// of options ("//IGNORE", "//TRANSLIT") that are the program's to choose, not the server's.
bool is_charset_name(std::string_view name) {
  return !name.empty() && std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("-_.:+").find(c) != std::string_view::npos;
  });
}

// iconv's own UTF-8 reader replaces byte by byte; the shared reader replaces maximal
// ill-formed subsequences as the Unicode standard recommends.
bool names_utf8(std::string_view name) {
  std::string squeezed;
  for (char c : name)
    if (c != '-' && c != '_') squeezed.push_back(c);
  return equals_ignoring_case(squeezed, "utf8");
}

// Bytes that one ASCII letter takes in `charset` once any leading mark is written: how far to
// step over a sequence that cannot be decoded (2 for UTF-16, 4 for UTF-32, else 1).
std::size_t code_unit_bytes(const std::string& charset) {
  const Converter back = open_converter(charset, "UTF-8");
  if (!back) return 1;
  std::size_t written = 0;
  for (int round = 0; round < 2; ++round) {
    char letter = 'A';
    char* in = &letter;
    std::size_t in_left = 1;
    std::array<char, 16> buffer{};
    char* out = buffer.data();
    std::size_t out_left = buffer.size();
    if (convert(back, &in, &in_left, &out, &out_left) == kFailed) return 1;
    written = buffer.size() - out_left;
  }
  return std::clamp<std::size_t>(written, 1, 4);
}

// Takes the body by reference to a mutable string only because iconv wants a non-const input
// pointer; the bytes are not changed.
std::string converted(std::string& bytes, const Converter& converter, std::size_t unit) {
  std::string text;
  text.reserve(bytes.size());
  std::array<char, 4096> buffer;
  char* in = bytes.data();
  std::size_t in_left = bytes.size();
  // The last round, without input, lets a stateful charset write out what it still holds.
  bool flushing = false;
  for (;;) {
    char* out = buffer.data();
    std::size_t out_left = buffer.size();
    const std::size_t rc = flushing ? convert(converter, nullptr, nullptr, &out, &out_left)
                                    : convert(converter, &in, &in_left, &out, &out_left);
    const int error = errno;
    text.append(buffer.data(), buffer.size() - out_left);
    if (rc != kFailed) {
      if (flushing) break;
      flushing = true;
      continue;
    }
    if (error == E2BIG) continue;
    text.append(kReplacement);
    if (flushing) break;
    if (error == EILSEQ) {
      const std::size_t skip = std::min(unit, in_left);
      in += skip;
      in_left -= skip;
      flushing = in_left == 0;
    } else {
      // A sequence cut off by the end of the body.
      flushing = true;
    }
  }
  return text;
}

// iconv's output made valid: a value that is no Unicode character comes out in UTF-8's own
// pattern lengthened as far as six bytes, as early UTF-8 allowed; each such sequence stood for
// one character of the body and becomes one U+FFFD. Anything else ill-formed is replaced as
// `lossy_utf8` does.
std::string valid_utf8_of(std::string_view text) {
  std::string out;
  std::size_t kept = 0;
  const auto continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead >= 0xF0 && lead < 0xF8   ? 4
                               : lead >= 0xF8 && lead < 0xFC ? 5
                               : lead >= 0xFC && lead < 0xFE ? 6
                                                             : 0;
    if (length == 0 || text.size() - i < length ||
        !std::all_of(text.begin() + static_cast<std::ptrdiff_t>(i + 1),
                     text.begin() + static_cast<std::ptrdiff_t>(i + length), continuation) ||
        is_valid_utf8(text.substr(i, length))) {
      ++i;
      continue;
    }
    out += lossy_utf8(text.substr(kept, i - kept));
    out += kReplacement;
    i += length;
    kept = i;
  }
  out += lossy_utf8(text.substr(kept));
  return out;
}

// JSON travels as UTF-8 (RFC 8259 section 11), so a JSON reply whose bytes are UTF-8 is read as
// UTF-8 whatever charset a gateway put on it. A NUL byte never stands in JSON text written in
// UTF-8 but fills every other byte of ASCII in UTF-16 and UTF-32, which then read as valid UTF-8
// too: such a body goes by its label.
bool is_utf8_json_body(std::string_view bytes) {
  return bytes.find('\0') == std::string_view::npos && is_valid_utf8(bytes);
}

}  // namespace

bool is_json_media_type(std::string_view content_type) {
  const std::string_view type = trim_ows(content_type.substr(0, content_type.find(';')));
  constexpr std::string_view kSuffix = "+json";
  return equals_ignoring_case(type, "application/json") ||
         (type.size() > kSuffix.size() &&
          equals_ignoring_case(type.substr(type.size() - kSuffix.size()), kSuffix));
}

std::optional<std::string> charset_of(std::string_view content_type) {
  std::size_t pos = content_type.find(';');
  while (pos < content_type.size()) {
    ++pos;
    const std::size_t name_end = content_type.find_first_of("=;", pos);
    if (name_end == std::string_view::npos) return std::nullopt;
    const std::string_view name = trim_ows(content_type.substr(pos, name_end - pos));
    pos = name_end;
    if (content_type[pos] == ';') continue;
    ++pos;
    while (pos < content_type.size() && is_ows(content_type[pos])) ++pos;
    std::string value;
    if (pos < content_type.size() && content_type[pos] == '"') {
      for (++pos; pos < content_type.size() && content_type[pos] != '"'; ++pos) {
        if (content_type[pos] == '\\' && pos + 1 < content_type.size()) ++pos;
        value.push_back(content_type[pos]);
      }
      pos = content_type.find(';', pos);
    } else {
      const std::size_t end = content_type.find(';', pos);
      value = std::string(trim_ows(content_type.substr(pos, end - pos)));
      pos = end;
    }
    if (equals_ignoring_case(name, "charset")) return value;
  }
  return std::nullopt;
}

std::string reply_text(std::string bytes, std::optional<std::string_view> content_type) {
  const std::string_view view(bytes);
  if (view.starts_with("\xEF\xBB\xBF") || view.starts_with("\xFF\xFE") ||
      view.starts_with("\xFE\xFF"))
    return text_from_bytes(view);
  const auto charset = content_type ? charset_of(*content_type) : std::nullopt;
  if (!charset) return lossy_utf8(view);
  if (is_json_media_type(*content_type) && is_utf8_json_body(view)) return bytes;
  const std::string name(trim_ows(*charset));
  if (!is_charset_name(name) || names_utf8(name)) return lossy_utf8(view);
  const Converter converter = open_converter("UTF-8", name);
  if (!converter) return lossy_utf8(view);
  std::string text = converted(bytes, converter, code_unit_bytes(name));
  // iconv writes what a charset holds even where that is no Unicode character: the UCS-4
  // family lets through values above U+10FFFF, which come out as ill-formed UTF-8.
  if (!is_valid_utf8(text)) return valid_utf8_of(text);
  return text;
}

}  // namespace zelmar::text

/*
 * Builds the table of reply encodings that charset tests go through. Each row pairs a Content-Type
 * with a function from UTF-8 text to body bytes; the converting ones decode to code points first,
 * the others pass the bytes on.
 */
#include "support/charset_replies.hpp"

#include "text/unicode.hpp"

namespace zelmar::testing {

namespace {

std::u32string code_points(std::string_view utf8) {
  std::u32string out;
  // The loop has no step of its own: it relies on the decoder to move the position forward.
  for (std::size_t pos = 0; pos < utf8.size();) out.push_back(text::decode_next(utf8, pos));
  return out;
}

std::string latin1(std::string_view utf8) {
  std::string out;
  // Latin-1 bytes equal the code points up to U+00FF, so "é" (U+00E9) becomes the single byte E9.
  for (char32_t c : code_points(utf8)) out.push_back(static_cast<char>(c));
  return out;
}

std::string utf16le(std::string_view utf8) {
  std::string out;
  for (char32_t c : code_points(utf8)) {
    // Low byte first: "é" becomes E9 00. One unit per code point holds up to U+FFFF.
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

std::string unchanged(std::string_view utf8) { return std::string(utf8); }

}  // namespace

const std::vector<CharsetReply>& charset_replies() {
  // Built on the first call and kept, so the returned reference stays valid between calls.
  static const std::vector<CharsetReply> replies = {
      {"Latin1", "application/json; charset=iso-8859-1", latin1},
      {"Utf16LeWithoutMark", "application/json; charset=utf-16le", utf16le},
      {"Utf16LeWithMark", "application/json; charset=utf-16le",
       [](std::string_view t) { return "\xFF\xFE" + utf16le(t); }},
      {"QuotedUtf8", "application/json; charset=\"UTF-8\"", unchanged},
      {"UnknownNameReadAsUtf8", "application/json; charset=x-zelmar-unheard-of", unchanged},
      {"NoCharsetReadAsUtf8", "application/json", unchanged},
      // A gateway that labels the service's UTF-8 JSON as Latin-1: JSON is UTF-8.
      {"Utf8JsonLabelledLatin1", "application/json; charset=ISO-8859-1", unchanged},
      {"Utf8JsonLabelledCp1252", "application/json; charset=windows-1252", unchanged},
  };
  return replies;
}

}  // namespace zelmar::testing

/*
 * Parses a JSON document with simdjson and, if that fails with a number error, parses once more
 * from a copy whose long integers have been turned into floating-point literals. Both overloads
 * share the retry, so ordinary documents never pay for the rewriting.
 */
#include "json/parse.hpp"

namespace zelmar::json {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Does not validate: malformed text is copied through and left for the parser to refuse.
std::string widen_big_integers(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      // Copy the string through, escapes included.
      const std::size_t start = i++;
      while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
      // An escape advances by two bytes, so a string cut off after a backslash can leave the index
      // past the end.
      i = std::min(i + 1, text.size());
      out.append(text.substr(start, i - start));
      continue;
    }
    if (is_digit(c) || (c == '-' && i + 1 < text.size() && is_digit(text[i + 1]))) {
      // The whole literal: the digits of a fraction or an exponent are no integer of their own.
      const std::size_t start = i;
      if (c == '-') ++i;
      const auto skip_digits = [&] {
        const std::size_t from = i;
        while (i < text.size() && is_digit(text[i])) ++i;
        return i - from;
      };
      // The sign is not counted, so -9223372036854775809 has 19 digits.
      const std::size_t digits = skip_digits();
      bool whole = true;
      if (i < text.size() && text[i] == '.') {
        whole = false;
        ++i;
        skip_digits();
      }
      if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        whole = false;
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        skip_digits();
      }
      out.append(text.substr(start, i - start));
      // 18 digits always fit a signed 64-bit integer, 19 may not. The test goes by length alone,
      // so in a retried document a 19-digit integer that would fit also becomes a double and may
      // lose its last digits.
      if (digits >= 19 && whole) out.append(".0");
      continue;
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

namespace {

simdjson::error_code retry_widened(simdjson::dom::parser& parser, simdjson::error_code error,
                                   std::string_view text, simdjson::dom::element& out,
                                   std::string& scratch) {
  if (error != simdjson::NUMBER_ERROR) return error;
  scratch = widen_big_integers(text);
  // Rewriting only adds characters, so an equal size means nothing changed and a second parse
  // would fail the same way.
  if (scratch.size() == text.size()) return error;
  return parser.parse(scratch).get(out);
}

}  // namespace

simdjson::error_code parse_document(simdjson::dom::parser& parser, std::string_view text,
                                    simdjson::dom::element& out, std::string& scratch) {
  // The first parse runs while the arguments are evaluated, so the helper receives its error code
  // with `out` already set on success.
  return retry_widened(parser, parser.parse(text.data(), text.size()).get(out), text, out, scratch);
}

simdjson::error_code parse_document(simdjson::dom::parser& parser, const std::string& text,
                                    simdjson::dom::element& out, std::string& scratch) {
  return retry_widened(parser, parser.parse(text).get(out), text, out, scratch);
}

}  // namespace zelmar::json

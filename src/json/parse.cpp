#include "json/parse.hpp"

namespace zelmar::json {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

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
      i = std::min(i + 1, text.size());
      out.append(text.substr(start, i - start));
      continue;
    }
    if (is_digit(c) || (c == '-' && i + 1 < text.size() && is_digit(text[i + 1]))) {
      const std::size_t start = i;
      if (c == '-') ++i;
      while (i < text.size() && is_digit(text[i])) ++i;
      const std::size_t digits = i - start - (c == '-' ? 1 : 0);
      out.append(text.substr(start, i - start));
      const bool has_fraction_or_exponent =
          i < text.size() && (text[i] == '.' || text[i] == 'e' || text[i] == 'E');
      if (digits >= 19 && !has_fraction_or_exponent) out.append(".0");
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
  if (scratch.size() == text.size()) return error;
  return parser.parse(scratch).get(out);
}

}  // namespace

simdjson::error_code parse_document(simdjson::dom::parser& parser, std::string_view text,
                                    simdjson::dom::element& out, std::string& scratch) {
  return retry_widened(parser, parser.parse(text.data(), text.size()).get(out), text, out, scratch);
}

simdjson::error_code parse_document(simdjson::dom::parser& parser, const std::string& text,
                                    simdjson::dom::element& out, std::string& scratch) {
  return retry_widened(parser, parser.parse(text).get(out), text, out, scratch);
}

}  // namespace zelmar::json

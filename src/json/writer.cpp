/*
 * Appends compact JSON to a string owned by the caller, covering string escapes, shortest-form
 * doubles and the punctuation between values. Each key, value or opening bracket first passes
 * through before_value, which decides on the comma from a stack of flags for the open containers
 * and a mark left by key(). Nesting is not checked, so every end call must match an open
 * container.
 */
#include "json/writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace zelmar::json {

void append_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  // Start of the bytes not yet copied; stretches without escapes are appended in one piece.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Without the unsigned cast, non-ASCII bytes could be negative and be taken for controls.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\f':
        out.append("\\f");
        break;
      case '\r':
        out.append("\\r");
        break;
      default:
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xf]);
    }
  }
  out.append(text.substr(run));
  out.push_back('"');
}

std::string quote(std::string_view text) {
  std::string out;
  append_string(out, text);
  return out;
}

void append_double(std::string& out, double value) {
  // JSON has no notation for infinity or NaN.
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  // Shortest digits in scientific form, then laid out the way ryu's pretty printer does.
  char buf[64];
  // The shortest form has at most 17 digits plus sign, point and exponent, so the buffer can't run
  // out.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  bool negative = false;
  if (sci.front() == '-') {
    negative = true;
    sci.remove_prefix(1);
  }
  const auto e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos))
    if (c != '.') digits.push_back(c);
  // Copied into a string because atoi needs a terminator, which to_chars doesn't write.
  const int exp10 = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
  const int length = static_cast<int>(digits.size());
  // Value is 0.digits * 10^kk.
  const int kk = exp10 + 1;
  if (negative) out.push_back('-');
  // Whole numbers: 1500 has digits "15" and kk 4, so two zeros are added to give "1500.0". 1e15
  // has kk 16 and is still plain; 1e16 goes to scientific form.
  if (length <= kk && kk <= 16) {
    out.append(digits);
    out.append(static_cast<std::size_t>(kk - length), '0');
    out.append(".0");
  } else if (0 < kk && kk <= 16) {
    // The point falls inside the digits: "125" with kk 2 gives "12.5".
    out.append(digits, 0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(kk));
  } else if (-5 < kk && kk <= 0) {
    // Small fractions: 0.00125 has digits "125" and kk -2, so two zeros follow the point.
    out.append("0.");
    out.append(static_cast<std::size_t>(-kk), '0');
    out.append(digits);
  } else {
    // One digit goes before the point, hence the exponent kk - 1: "15" with kk -6 gives "1.5e-7".
    // A single digit gets no point.
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out.append(std::to_string(kk - 1));
  }
}

std::string format_double(double value) {
  std::string out;
  append_double(out, value);
  return out;
}

void Writer::before_value() {
  // A value right after its key takes no comma, since key() has already placed the one for the
  // pair.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!has_member_.empty()) {
    if (has_member_.back()) out_.push_back(',');
    has_member_.back() = true;
  }
}

Writer& Writer::begin_object() {
  // Must run before the push below, so that the comma and flag apply to the enclosing container,
  // not to the new one.
  before_value();
  out_.push_back('{');
  has_member_.push_back(false);
  return *this;
}

Writer& Writer::end_object() {
  has_member_.pop_back();
  out_.push_back('}');
  return *this;
}

Writer& Writer::begin_array() {
  before_value();
  out_.push_back('[');
  has_member_.push_back(false);
  return *this;
}

Writer& Writer::end_array() {
  has_member_.pop_back();
  out_.push_back(']');
  return *this;
}

Writer& Writer::key(std::string_view name) {
  before_value();
  append_string(out_, name);
  out_.push_back(':');
  // Makes the next value skip the comma logic.
  after_key_ = true;
  return *this;
}

Writer& Writer::string(std::string_view text) {
  before_value();
  append_string(out_, text);
  return *this;
}

Writer& Writer::number(double value) {
  before_value();
  append_double(out_, value);
  return *this;
}

Writer& Writer::number(std::int64_t value) {
  before_value();
  out_.append(std::to_string(value));
  return *this;
}

Writer& Writer::number(std::uint64_t value) {
  before_value();
  out_.append(std::to_string(value));
  return *this;
}

Writer& Writer::boolean(bool value) {
  before_value();
  out_.append(value ? "true" : "false");
  return *this;
}

Writer& Writer::null() {
  before_value();
  out_.append("null");
  return *this;
}

// The text is not checked; it must be one complete JSON value, since it counts as a single member.
Writer& Writer::raw(std::string_view json) {
  before_value();
  out_.append(json);
  return *this;
}

}  // namespace zelmar::json

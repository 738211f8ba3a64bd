#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelmar::json {

// Appends `text` as a JSON string: only '"', '\\' and controls below U+0020 are escaped
// (\b \t \n \f \r, else \u00xx in lower case); '/' and non-ASCII bytes go out as they are.
void append_string(std::string& out, std::string_view text);
std::string quote(std::string_view text);

// Shortest decimal that reads back to the same double; whole numbers keep ".0";
// scientific form ("1e300", "1.5e-7") outside the plain range; non-finite values become null.
void append_double(std::string& out, double value);
std::string format_double(double value);

// Compact JSON writer; commas and colons are placed for the caller.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  Writer& begin_object();
  Writer& end_object();
  Writer& begin_array();
  Writer& end_array();
  Writer& key(std::string_view name);
  Writer& string(std::string_view text);
  Writer& number(double value);
  Writer& number(std::int64_t value);
  Writer& number(std::uint64_t value);
  Writer& number(int value) { return number(static_cast<std::int64_t>(value)); }
  Writer& number(unsigned value) { return number(static_cast<std::uint64_t>(value)); }
  Writer& boolean(bool value);
  Writer& null();
  // A value that is already JSON text.
  Writer& raw(std::string_view json);

 private:
  void before_value();

  std::string& out_;
  // One flag per open container: whether it holds a member yet.
  std::vector<bool> has_member_;
  bool after_key_ = false;
};

}  // namespace zelmar::json

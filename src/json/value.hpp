#pragma once

#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "json/writer.hpp"

namespace zelmar::json {

// An owned JSON value. Objects are maps, so they are written with their keys in ascending
// byte order at every level, whatever order they were built or read in.
struct Value {
  using Array = std::vector<Value>;
  using Object = std::map<std::string, Value, std::less<>>;

  std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string, Array,
               Object>
      data;

  Value() : data(nullptr) {}
  Value(std::nullptr_t) : data(nullptr) {}
  Value(bool b) : data(b) {}
  Value(int n) : data(static_cast<std::int64_t>(n)) {}
  Value(std::int64_t n) : data(n) {}
  Value(std::uint64_t n) : data(n) {}
  Value(std::uint32_t n) : data(static_cast<std::uint64_t>(n)) {}
  Value(double d) : data(d) {}
  Value(std::string s) : data(std::move(s)) {}
  Value(std::string_view s) : data(std::string(s)) {}
  Value(const char* s) : data(std::string(s)) {}
  Value(Array a) : data(std::move(a)) {}
  Value(Object o) : data(std::move(o)) {}

  bool operator==(const Value&) const = default;
};

// A parsed document as an owned value; of keys that occur twice in one object the last wins.
Value from_element(simdjson::dom::element element);

void write(Writer& writer, const Value& value);
// Compact JSON text (see writer.hpp for the escapes and number forms).
std::string to_string(const Value& value);

}  // namespace zelmar::json

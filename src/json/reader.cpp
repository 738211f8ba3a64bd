/*
 * Works on parsed simdjson elements: words a value for type and value errors, looks up an object
 * member, and writes an element back as compact JSON. The error texts and the serialiser share the
 * number and string formatting of the JSON writer, so a value reads the same in both.
 */
#include "json/reader.hpp"

#include <fmt/format.h>

#include "json/writer.hpp"

namespace zelmar::json {

std::string describe(Element value) {
  using simdjson::dom::element_type;
  switch (value.type()) {
    case element_type::NULL_VALUE:
      return "null";
    case element_type::BOOL:
      return fmt::format("boolean `{}`", bool(value.get_bool()));
    case element_type::INT64:
      return fmt::format("integer `{}`", int64_t(value.get_int64()));
    case element_type::UINT64:
      return fmt::format("integer `{}`", uint64_t(value.get_uint64()));
    case element_type::DOUBLE:
      // format_double keeps the ".0" of whole numbers, so 2.0 reads "floating point `2.0`" and
      // can't be mistaken for an integer.
      return fmt::format("floating point `{}`", format_double(double(value.get_double())));
    case element_type::STRING:
      // Quoting escapes line breaks and quotation marks, which keeps the message on one line.
      return fmt::format("string {}", quote(std::string_view(value.get_string())));
    case element_type::OBJECT:
      return "map";
    case element_type::ARRAY:
      return "sequence";
  }
  return "value";
}

std::string invalid_type(Element value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

std::string invalid_value(Element value, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe(value), expected);
}

std::optional<Element> member(Element value, std::string_view key) {
  simdjson::dom::object object;
  // A value that is no object ends here, so callers can chain lookups without checking types
  // first.
  if (value.get_object().get(object) != simdjson::SUCCESS) return std::nullopt;
  std::optional<Element> found;
  // The loop runs to the end on purpose: for {"a":1,"a":2} the second field replaces the first and
  // 2 is returned.
  for (auto field : object)
    if (field.key == key) found = field.value;
  return found;
}

namespace {

// Recurses once per nesting level. Repeated keys are written as often as they occur, unlike
// member(), which picks the last.
void write_value(Writer& w, Element value) {
  using simdjson::dom::element_type;
  switch (value.type()) {
    case element_type::NULL_VALUE:
      w.null();
      break;
    case element_type::BOOL:
      w.boolean(bool(value.get_bool()));
      break;
    case element_type::INT64:
      w.number(int64_t(value.get_int64()));
      break;
    case element_type::UINT64:
      // simdjson reports this type for integers above the signed 64-bit maximum, so the value must
      // not pass through int64_t.
      w.number(uint64_t(value.get_uint64()));
      break;
    case element_type::DOUBLE:
      // The number is reformatted, not copied from the source: 1e2 comes out as 100.0.
      w.number(double(value.get_double()));
      break;
    case element_type::STRING:
      w.string(std::string_view(value.get_string()));
      break;
    case element_type::ARRAY:
      w.begin_array();
      for (Element item : value.get_array()) write_value(w, item);
      w.end_array();
      break;
    case element_type::OBJECT:
      w.begin_object();
      for (auto field : value.get_object()) {
        w.key(field.key);
        write_value(w, field.value);
      }
      w.end_object();
      break;
  }
}

}  // namespace

std::string to_json(Element value) {
  std::string out;
  Writer w(out);
  write_value(w, value);
  return out;
}

}  // namespace zelmar::json

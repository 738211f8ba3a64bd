/*
 * Copies a parsed simdjson tree into owned values and writes such values back as compact JSON.
 * Both directions recurse through arrays and objects, and the map behind an object is what sorts
 * the keys on the way out.
 */
#include "json/value.hpp"

namespace zelmar::json {

Value from_element(simdjson::dom::element element) {
  using simdjson::dom::element_type;
  switch (element.type()) {
    case element_type::NULL_VALUE:
      return nullptr;
    case element_type::BOOL:
      return bool(element.get_bool());
    case element_type::INT64:
      return std::int64_t(element.get_int64());
    case element_type::UINT64:
      return std::uint64_t(element.get_uint64());
    case element_type::DOUBLE:
      return double(element.get_double());
    case element_type::STRING:
      // The view points into the parser's memory; the Value constructor copies it, so the result
      // can outlive the parser.
      return std::string_view(element.get_string());
    case element_type::ARRAY: {
      Value::Array items;
      for (auto item : element.get_array()) items.push_back(from_element(item));
      return items;
    }
    case element_type::OBJECT: {
      // insert_or_assign lets a later duplicate replace the earlier one: {"b":1,"a":2,"b":3}
      // becomes a map of a=2 and b=3.
      Value::Object members;
      for (auto field : element.get_object())
        members.insert_or_assign(std::string(field.key), from_element(field.value));
      return members;
    }
  }
  return nullptr;
}

namespace {

// Has one overload for each alternative of Value::data; containers call write() again for their
// children, which visits them with a new visitor on the same writer.
struct WriteVisitor {
  Writer& w;

  void operator()(std::nullptr_t) const { w.null(); }
  void operator()(bool b) const { w.boolean(b); }
  void operator()(std::int64_t n) const { w.number(n); }
  void operator()(std::uint64_t n) const { w.number(n); }
  void operator()(double d) const { w.number(d); }
  void operator()(const std::string& s) const { w.string(s); }
  void operator()(const Value::Array& items) const {
    w.begin_array();
    for (const Value& item : items) write(w, item);
    w.end_array();
  }
  void operator()(const Value::Object& members) const {
    w.begin_object();
    // Map iteration gives the ascending key order, so nothing is sorted here.
    for (const auto& [key, member] : members) {
      w.key(key);
      write(w, member);
    }
    w.end_object();
  }
};

}  // namespace

void write(Writer& writer, const Value& value) { std::visit(WriteVisitor{writer}, value.data); }

std::string to_string(const Value& value) {
  std::string out;
  Writer w(out);
  write(w, value);
  return out;
}

}  // namespace zelmar::json

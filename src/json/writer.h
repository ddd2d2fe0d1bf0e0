#pragma once
// Writing records with field tables (record.h) as JSON: compact (request
// bodies) or pretty with two-space indentation (posts.json).
//
// A member kind added through json::ValueTraits<T> writes itself with
//   static void write(json::Writer& w, const T& value);
// using the Writer's value functions (one JSON value).
#include <cstdint>
#include <string>
#include <string_view>

#include "json/record.h"

namespace json {

// Appends JSON values to a string.
class Writer {
 public:
  explicit Writer(std::string& out, bool pretty = false) : out_(out), pretty_(pretty) {}

  // A JSON string: \" \\ \b \t \n \f \r, \u00xx for other control
  // characters, every other byte unchanged.
  void string(std::string_view text);
  void integer(std::int64_t value);
  void boolean(bool value) { out_ += value ? "true" : "false"; }
  void null() { out_ += "null"; }

  // Containers. Between begin and end: for each element, element() then the
  // value; for each member, member(name) then the value.
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void element();
  void member(std::string_view name);

 private:
  void open(char bracket);
  void close(char bracket);
  void newline_indent();

  std::string& out_;
  bool pretty_;
  int depth_ = 0;
  bool first_ = true;  // no element yet in the innermost open container
};

template <class T>
void write_value(Writer& w, const T& value) {
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    w.string(value);
  } else if constexpr (std::is_same_v<T, bool>) {
    w.boolean(value);
  } else if constexpr (std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t>) {
    w.integer(value);
  } else if constexpr (is_optional<T>::value) {
    if (value)
      write_value(w, *value);
    else
      w.null();
  } else if constexpr (is_vector<T>::value) {
    w.begin_array();
    for (const auto& element : value) {
      w.element();
      write_value(w, element);
    }
    w.end_array();
  } else if constexpr (Enumeration<T>) {
    w.string(enum_name(value));
  } else if constexpr (Record<T>) {
    w.begin_object();
    for_each_field<T>([&](auto, const auto& f) {
      if constexpr (std::remove_cvref_t<decltype(f)>::omit_unset)
        if (!(value.*(f.member))) return true;
      w.member(f.name);
      write_value(w, value.*(f.member));
      return true;
    });
    w.end_object();
  } else {
    ValueTraits<T>::write(w, value);
  }
}

// Compact JSON of a record with a field table: every member in declared order,
// unset optionals as null (or left out, where the table says so), no white
// space.
template <class T>
[[nodiscard]] std::string write_compact(const T& value) {
  std::string out;
  Writer w(out);
  write_value(w, value);
  return out;
}

// Pretty JSON: each element and member on its own line, two spaces of
// indentation per level, "name": value, empty containers as [] and {}, no
// line break at the end.
template <class T>
[[nodiscard]] std::string write_pretty(const T& value) {
  std::string out;
  Writer w(out, true);
  write_value(w, value);
  return out;
}

}  // namespace json

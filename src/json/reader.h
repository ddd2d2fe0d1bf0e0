#pragma once
// Reading JSON text into records with field tables (record.h), in one pass
// over the bytes and without a document tree.
//
// The reader keeps a byte offset; line and column are worked out only when an
// error is formatted. Reading stops at the first problem, which alone is
// reported: its description and the position where reading stopped.
//
// Adding a member kind (no change here needed): specialize json::ValueTraits
// with a read function that reads exactly one JSON value through the Reader's
// value functions and returns false on failure. A failure raised with
// Reader::fail() is placed where reading stopped, i.e. right after the value:
//
//   template <> struct json::ValueTraits<url::Url> {
//     static bool read(json::Reader& r, url::Url& out) {
//       std::string text;
//       if (!r.read_string(text)) return false;   // "invalid type: ..., expected a string" etc.
//       auto parsed = url::parse(text);
//       if (!parsed) return r.fail("invalid URL `" + text + "`");
//       out = *std::move(parsed);
//       return true;
//     }
//     static void write(json::Writer& w, const url::Url& v) { w.string(v.href()); }  // writer.h
//     static std::string query_text(const url::Url& v) { return std::string(v.href()); }  // query.h
//   };
#include <algorithm>
#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/error.h"
#include "json/record.h"

namespace json {

// The syntax errors: name, description.
#define JSON_SYNTAX_ERRORS(X)                                                              \
  X(eof_list, "EOF while parsing a list")                                                  \
  X(eof_object, "EOF while parsing an object")                                             \
  X(eof_string, "EOF while parsing a string")                                              \
  X(eof_value, "EOF while parsing a value")                                                \
  X(expected_colon, "expected `:`")                                                        \
  X(expected_list_comma_or_end, "expected `,` or `]`")                                     \
  X(expected_object_comma_or_end, "expected `,` or `}`")                                   \
  X(expected_ident, "expected ident") /* a literal other than null/true/false */           \
  X(expected_value, "expected value") /* no JSON value starts here */                      \
  X(invalid_escape, "invalid escape")                                                      \
  X(invalid_number, "invalid number")                                                      \
  X(number_out_of_range, "number out of range")    /* beyond the double range */           \
  X(invalid_unicode, "invalid unicode code point") /* a string that is not UTF-8 */        \
  X(control_character, "control character (\\u0000-\\u001F) found while parsing a string") \
  X(key_must_be_string, "key must be a string")                                            \
  X(lone_surrogate, "lone leading surrogate in hex escape")                                \
  X(trailing_comma, "trailing comma")                                                      \
  X(trailing_characters, "trailing characters")                                            \
  X(unexpected_end_of_hex_escape, "unexpected end of hex escape")

enum class Syntax : std::uint8_t {
#define X(name, text) name,
  JSON_SYNTAX_ERRORS(X)
#undef X
};

// The description of a syntax error.
[[nodiscard]] std::string_view describe(Syntax code);

// Escapes `text` the way the error report quotes it: \" \\ \t \r \n \0 and
// \u{hex} for other control and invisible characters.
[[nodiscard]] std::string debug_escape(std::string_view text);

namespace detail {

// Whether the n bytes at a and b are equal: word loads, no library call (the
// names compared are short).
inline bool same_bytes(const char* a, const char* b, std::size_t n) {
  auto load8 = [](const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
  };
  auto load4 = [](const char* p) {
    std::uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
  };
  if (n >= 8) {
    for (std::size_t k = 0; k + 8 < n; k += 8)
      if (load8(a + k) != load8(b + k)) return false;
    return load8(a + n - 8) == load8(b + n - 8);
  }
  if (n >= 4) return load4(a) == load4(b) && load4(a + n - 4) == load4(b + n - 4);
  for (std::size_t k = 0; k < n; ++k)
    if (a[k] != b[k]) return false;
  return true;
}

}  // namespace detail

// A pull reader over the bytes of one document.
class Reader {
 public:
  explicit Reader(std::string_view text) : p_(text.data()), n_(text.size()) {}

  // The names of a variant known only at run time (the community names the
  // settings allow), for the member kinds that read one with
  // detail::read_variant; set by whoever reads the document.
  std::span<const std::string_view> variant_names;

  // ---- Whole values. Each skips leading white space, reads one value of its
  // kind and returns true, or records the error and returns false. `expected`
  // names what the caller takes, for "invalid type: ..., expected <expected>".
  [[nodiscard]] bool read_string(std::string& out, std::string_view expected = "a string");
  // A string as a view: into the text when it has no escapes, else into a
  // buffer valid until the next call. For values parsed further (URLs,
  // date-times) that need no copy of their own.
  [[nodiscard]] bool read_string_view(std::string_view& out, std::string_view expected = "a string");
  [[nodiscard]] bool read_bool(bool& out) {
    skip_ws();
    if (n_ - i_ >= 5) {
      if (std::memcmp(p_ + i_, "true", 4) == 0) {
        i_ += 4;
        out = true;
        return true;
      }
      if (std::memcmp(p_ + i_, "false", 5) == 0) {
        i_ += 5;
        out = false;
        return true;
      }
    }
    return read_bool_slow(out);
  }
  // An integer without fraction or exponent in [min, max].
  [[nodiscard]] bool read_integer(std::int64_t& out, std::int64_t min, std::int64_t max,
                                  std::string_view expected) {
    // Most integers: up to 18 digits and nothing of a number after them.
    skip_ws();
    if (i_ < n_ && p_[i_] >= '1' && p_[i_] <= '9') {
      std::size_t k = i_;
      const std::size_t last = n_ - i_ > 18 ? i_ + 18 : n_;
      std::uint64_t v = 0;
      for (; k < last && static_cast<unsigned char>(p_[k] - '0') < 10; ++k)
        v = v * 10 + static_cast<std::uint64_t>(p_[k] - '0');
      if ((k == n_ ||
           (static_cast<unsigned char>(p_[k] - '0') >= 10 && p_[k] != '.' && (p_[k] | 0x20) != 'e')) &&
          v <= static_cast<std::uint64_t>(max)) {
        i_ = k;
        out = static_cast<std::int64_t>(v);
        return true;
      }
    }
    return read_integer_slow(out, min, max, expected);
  }
  // Skips one well-formed value of any kind and depth (no recursion).
  [[nodiscard]] bool skip_value();
  // If the next value is null, consumes it and sets `is_null`.
  [[nodiscard]] bool read_null(bool& is_null) {
    skip_ws();
    if (n_ - i_ >= 4 && std::memcmp(p_ + i_, "null", 4) == 0) {
      i_ += 4;
      is_null = true;
      return true;
    }
    return read_null_slow(is_null);
  }
  // Only white space may follow the document.
  [[nodiscard]] bool end();

  // ---- Failures. Each returns false. The first recorded error wins.
  // A failure without position: placed where reading stands when the enclosing
  // value is done (right after a scalar; after the closing bracket of a record).
  bool fail(std::string description);
  bool fail_syntax_here(Syntax code);  // at the current offset
  bool fail_syntax_peek(Syntax code);  // counting the byte about to be read
  // "invalid type: <what is next>, expected <expected>", reading the value
  // that is there to describe it.
  bool fail_invalid_type(std::string_view expected);
  [[nodiscard]] bool failed() const { return failed_; }
  [[nodiscard]] Error error() const;

  // ---- Bytes, for the structure readers.
  // Skips white space; the next byte, or -1 at the end.
  [[gnu::always_inline]] int skip_ws() {
    if (n_ - i_ >= 2) {
      auto c = static_cast<unsigned char>(p_[i_]);
      if (c > ' ') return c;
      // One space, as after a colon in indented text.
      auto next = static_cast<unsigned char>(p_[i_ + 1]);
      if (c == ' ' && next > ' ') {
        ++i_;
        return next;
      }
    }
    return skip_ws_slow();
  }
  int peek() const { return i_ < n_ ? static_cast<unsigned char>(p_[i_]) : -1; }
  void eat() { ++i_; }
  [[nodiscard]] std::size_t offset() const { return i_; }
  // Whether this is the outermost vector being read; close with its answer.
  bool open_vector() { return !std::exchange(vector_open_, true); }
  void close_vector(bool outermost) {
    if (outermost) vector_open_ = false;
  }
  // Room for the elements of a vector whose first took `text` bytes, if the
  // rest of the text held only elements as long, and at most twice as much
  // memory as the rest of the text.
  [[nodiscard]] std::size_t capacity_hint(std::size_t text, std::size_t element_size) const {
    const std::size_t rest = n_ - i_;
    return 1 + std::min(rest / std::max<std::size_t>(text, 1), 2 * rest / element_size);
  }
  // After an opening quote: the string up to its closing quote, escapes
  // decoded, into `out` (replaced).
  [[nodiscard]] bool parse_string_body(std::string& out);
  // After an opening quote: a member name. Points into the text when it has no
  // escapes, else into a scratch buffer valid until the next call.
  [[nodiscard]] bool parse_key(std::string_view& key);
  // The rest of a literal after its first byte, e.g. "ull".
  [[nodiscard]] bool parse_ident(std::string_view rest);
  // White space, then ':'.
  [[nodiscard]] bool parse_colon() {
    if (i_ < n_ && p_[i_] == ':') {
      ++i_;
      return true;
    }
    return parse_colon_slow();
  }
  // After an opening quote: if the member name is exactly `name` (no escapes),
  // consumes it with its closing quote.
  [[nodiscard]] bool match_key(std::string_view name) {
    if (n_ - i_ <= name.size() || p_[i_ + name.size()] != '"' ||
        !detail::same_bytes(p_ + i_, name.data(), name.size()))
      return false;
    i_ += name.size() + 1;
    return true;
  }
  // Before the next element of an open list (`close` ']') or member of an
  // object ('}'): white space, and a comma unless it is the first. Returns the
  // byte that starts it (a member's opening quote), `close` when the container
  // ends instead, or -1 with the error recorded; consumes neither.
  int next_element(char close, bool first) {
    const bool object = close == '}';
    int c = skip_ws();
    if (c == close) return c;
    if (c < 0) return element_error(object ? Syntax::eof_object : Syntax::eof_list);
    if (!first) {
      if (c != ',')
        return element_error(object ? Syntax::expected_object_comma_or_end
                                    : Syntax::expected_list_comma_or_end);
      eat();
      c = skip_ws();
      if (c == close) return element_error(Syntax::trailing_comma);
      if (c < 0) return element_error(Syntax::eof_value);
    }
    if (object && c != '"') return element_error(Syntax::key_must_be_string);
    return c;
  }
  // Where a finished record or list stands: the closing bracket, or the error
  // for what is there instead (recorded only when no error is yet).
  bool end_array();
  bool end_object();
  // Places a failure without position at the current offset.
  void place_error() {
    if (failed_ && !placed_) {
      placed_ = true;
      error_offset_ = i_;
    }
  }

 private:
  struct Number {
    enum Kind : std::uint8_t { unsigned_int, signed_int, floating } kind;
    std::uint64_t u = 0;
    std::int64_t s = 0;
    double f = 0;
  };
  int skip_ws_slow();
  // After an opening quote: the string, pointing into the text when it has
  // no escapes, else decoded into `buffer`.
  bool parse_string_view(std::string_view& out, std::string& buffer);
  bool parse_colon_slow();
  bool read_bool_slow(bool& out);
  bool read_null_slow(bool& is_null);
  bool read_integer_slow(std::int64_t& out, std::int64_t min, std::int64_t max, std::string_view expected);
  int element_error(Syntax code) {
    fail_syntax_peek(code);
    return -1;
  }
  bool parse_integer(bool positive, Number& out);
  bool parse_number_tail(bool positive, std::uint64_t significand, Number& out);
  bool parse_decimal(bool positive, std::uint64_t significand, std::int32_t exponent, double& out);
  bool parse_exponent(bool positive, std::uint64_t significand, std::int32_t exponent, double& out);
  bool parse_long_integer(bool positive, std::uint64_t significand, double& out);
  bool float_from_parts(bool positive, std::uint64_t significand, std::int32_t exponent, double& out);
  bool parse_escape(std::string& out);
  bool decode_hex_escape(std::uint16_t& out);
  bool ignore_string();
  bool ignore_long_string();
  bool ignore_escape();
  bool ignore_number();
  static std::string describe_number(const Number& n);

  const char* p_;
  std::size_t n_;
  std::size_t i_ = 0;
  bool failed_ = false;
  bool placed_ = false;
  std::size_t error_offset_ = 0;
  std::string description_;
  std::string scratch_;      // escaped strings being decoded
  std::string view_buffer_;  // the last escaped string read as a view
  std::string key_buffer_;   // the last escaped member name
  std::vector<char> frames_;
  bool vector_open_ = false;  // a vector is being read
};

// ---- The generic reader over field tables --------------------------------

namespace detail {

template <class T>
bool read_any(Reader& r, T& out);

template <Record T>
std::string struct_length_text() {
  constexpr std::size_t n = positional_count<T>;
  return "struct " + std::string(record_name<T>()) + " with " + std::to_string(n) +
         (n == 1 ? " element" : " elements");
}

// A record's member names, and whether each is required, by index.
template <Record T, std::size_t... I>
constexpr auto member_names(std::index_sequence<I...>) {
  return std::array<std::string_view, sizeof...(I)>{std::get<I>(T::fields).name...};
}
template <Record T, std::size_t... I>
constexpr auto members_required(std::index_sequence<I...>) {
  return std::array<bool, sizeof...(I)>{
      !is_optional<typename std::remove_cvref_t<decltype(std::get<I>(T::fields))>::Member>::value...};
}

// Reads the value of member I after its name; false on failure.
template <Record T, std::size_t I>
bool read_member_value(Reader& r, T& out) {
  return r.parse_colon() && read_any(r, out.*(std::get<I>(T::fields).member));
}

// Whether the member name after the opening quote is exactly that of member
// I; consumes it with its closing quote when it is. The name is a constant
// here, so the comparison is a few immediate loads.
template <Record T, std::size_t I>
bool match_member_name(Reader& r) {
  return r.match_key(std::get<I>(T::fields).name);
}

// Object form: members in any order, unknown ones skipped.
template <Record T>
bool read_members(Reader& r, T& out) {
  constexpr std::size_t n = field_count<T>;
  static constexpr auto names = member_names<T>(std::make_index_sequence<n>{});
  static constexpr auto required = members_required<T>(std::make_index_sequence<n>{});
  using Match = bool (*)(Reader&);
  using Read = bool (*)(Reader&, T&);
  static constexpr auto match_next = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<Match, n>{&match_member_name<T, I>...};
  }
  (std::make_index_sequence<n>{});
  static constexpr auto read_value_of = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<Read, n>{&read_member_value<T, I>...};
  }
  (std::make_index_sequence<n>{});
  std::bitset<n> seen;
  // Members mostly come in declared order: the one after the last member read
  // is tried first, against its name as a constant.
  std::size_t next = 0;
  for (bool first = true;; first = false) {
    int c = r.next_element('}', first);
    if (c == '}') break;
    if (c < 0) return false;
    r.eat();
    // Most names are listed ones without escapes: matched in place.
    // Members mostly come in the record's order: the expected name is tried
    // on the raw text first, any other name after the key is read.
    std::size_t index = n;
    if (match_next[next](r)) {
      index = next;
    } else {
      std::string_view key;
      if (!r.parse_key(key)) return false;
      for (std::size_t j = 0; j < n && index == n; ++j)
        if (names[j] == key) index = j;
      if (index == n) {
        if (!(r.parse_colon() && r.skip_value())) return false;
        continue;
      }
    }
    if (seen[index]) return r.fail("duplicate field `" + std::string(names[index]) + "`");
    seen[index] = true;
    next = index + 1 == n ? 0 : index + 1;
    if (!read_value_of[index](r, out)) return false;
  }
  for (std::size_t j = 0; j < n; ++j)
    if (!seen[j] && required[j]) return r.fail("missing field `" + std::string(names[j]) + "`");
  return true;
}

// Positional form: an array of every positional member value in declared order.
template <Record T>
bool read_positional(Reader& r, T& out) {
  std::size_t count = 0;
  return for_each_field<T>([&](auto, const auto& f) {
    if constexpr (!std::remove_cvref_t<decltype(f)>::positional) return true;
    int c = r.next_element(']', count == 0);
    if (c == ']')
      return r.fail("invalid length " + std::to_string(count) + ", expected " + struct_length_text<T>());
    if (c < 0) return false;
    ++count;
    return read_any(r, out.*(f.member));
  });
}

template <Record T>
bool read_record(Reader& r, T& out) {
  int c = r.skip_ws();
  if (c == '[' || c == '{') {
    r.eat();
    bool ok = c == '[' ? read_positional(r, out) : read_members(r, out);
    bool closed = c == '[' ? r.end_array() : r.end_object();
    return ok && closed;
  }
  if (c < 0) return r.fail_syntax_peek(Syntax::eof_value);
  return r.fail_invalid_type("struct " + std::string(record_name<T>()));
}

template <class T, class A>
bool read_vector(Reader& r, std::vector<T, A>& out) {
  out.clear();
  int c = r.skip_ws();
  if (c < 0) return r.fail_syntax_peek(Syntax::eof_value);
  if (c != '[') return r.fail_invalid_type("a sequence");
  r.eat();
  // OPTIMIZATION: the outermost vector of a document (a feed's items, an
  // instance's communities) makes room, after its first element, for as many
  // as the rest of the text would hold if they were as long; without the
  // moves of growing, a 5,000-community list reads about 7% faster.
  const bool outermost = r.open_vector();
  bool ok = [&] {
    for (bool first = true;; first = false) {
      c = r.next_element(']', first);
      if (c == ']') return true;
      if (c < 0) return false;
      const std::size_t start = r.offset();
      if (!read_any(r, out.emplace_back())) return false;
      if (first && outermost) out.reserve(r.capacity_hint(r.offset() - start, sizeof(T)));
    }
  }();
  r.close_vector(outermost);
  bool closed = r.end_array();
  return ok && closed;
}

// "unknown variant `x`, expected `a`" (or "`a` or `b`", or "one of `a`, `b`, `c`").
inline std::string unknown_variant(std::span<const std::string_view> names, std::string_view found) {
  std::string text = "unknown variant `" + std::string(found) + "`, expected ";
  if (names.size() == 1) return text + "`" + std::string(names[0]) + "`";
  if (names.size() == 2) return text + "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  text += "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += ", ";
    text += "`";
    text += names[i];
    text += "`";
  }
  return text;
}

// A variant name as a string value: white space, then the string; `index`
// is its position in `names`.
inline bool read_variant_name(Reader& r, std::span<const std::string_view> names, std::size_t& index,
                              std::string_view expected) {
  int c = r.skip_ws();
  if (c < 0) return r.fail_syntax_peek(Syntax::eof_value);
  if (c != '"') return r.fail_invalid_type(expected);
  r.eat();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (r.match_key(names[i])) {
      index = i;
      return true;
    }
  }
  std::string_view name;
  if (!r.parse_key(name)) return false;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) {
      index = i;
      return true;
    }
  }
  r.fail(unknown_variant(names, name));
  r.place_error();
  return false;
}

// A variant as its name, or as an object whose one member is the name with
// null; `index` is its position in `names`.
inline bool read_variant(Reader& r, std::span<const std::string_view> names, std::size_t& index) {
  int c = r.skip_ws();
  if (c == '"') return read_variant_name(r, names, index, "variant identifier");
  if (c < 0) return r.fail_syntax_peek(Syntax::eof_value);
  if (c != '{') return r.fail_syntax_peek(Syntax::expected_value);
  r.eat();
  if (!read_variant_name(r, names, index, "variant identifier") || !r.parse_colon()) return false;
  c = r.skip_ws();
  if (c < 0) return r.fail_syntax_peek(Syntax::eof_value);
  if (c != 'n') return r.fail_invalid_type("unit");
  r.eat();
  if (!r.parse_ident("ull")) return false;
  c = r.skip_ws();
  if (c == '}') {
    r.eat();
    return true;
  }
  return r.fail_syntax_here(c < 0 ? Syntax::eof_object : Syntax::expected_value);
}

template <Enumeration E>
bool read_enum(Reader& r, E& out) {
  std::size_t index = 0;
  if (!read_variant(r, EnumNames<E>::names, index)) return false;
  out = static_cast<E>(index);
  return true;
}

template <class T>
bool read_value_unplaced(Reader& r, T& out) {
  if constexpr (std::is_same_v<T, std::string>) {
    return r.read_string(out);
  } else if constexpr (std::is_same_v<T, bool>) {
    return r.read_bool(out);
  } else if constexpr (std::is_same_v<T, std::int32_t> || std::is_same_v<T, std::int64_t>) {
    std::int64_t v = 0;
    constexpr bool narrow = std::is_same_v<T, std::int32_t>;
    if (!r.read_integer(v, narrow ? INT32_MIN : INT64_MIN, narrow ? INT32_MAX : INT64_MAX,
                        narrow ? "i32" : "i64"))
      return false;
    out = static_cast<T>(v);
    return true;
  } else if constexpr (is_optional<T>::value) {
    bool is_null = false;
    if (!r.read_null(is_null)) return false;
    if (is_null) {
      out.reset();
      return true;
    }
    return read_any(r, out.emplace());
  } else if constexpr (is_vector<T>::value) {
    return read_vector(r, out);
  } else if constexpr (Enumeration<T>) {
    return read_enum(r, out);
  } else if constexpr (Record<T>) {
    return read_record(r, out);
  } else {
    return ValueTraits<T>::read(r, out);
  }
}

template <class T>
bool read_any(Reader& r, T& out) {
  if (read_value_unplaced(r, out)) return true;
  r.place_error();
  return false;
}

}  // namespace detail

// Reads one value of T (a record, a vector of records, ...) from `r`.
template <class T>
[[nodiscard]] bool read_value(Reader& r, T& out) {
  return detail::read_any(r, out);
}

// Reads exactly one JSON document (white space around it allowed) into
// `out`; false with the error in `r` on failure.
template <class T>
[[nodiscard]] bool read_document(Reader& r, T& out) {
  return detail::read_any(r, out) && r.end();
}

#if defined(__cpp_lib_expected)  // not with clang 14 on libstdc++ 12 (the fuzz build)
// Reads exactly one JSON document (white space around it allowed) into a T
// that has a field table.
template <class T>
[[nodiscard]] std::expected<T, Error> read(std::string_view text) {
  Reader r(text);
  T value{};
  if (!read_document(r, value)) return std::unexpected(r.error());
  return value;
}
#endif

}  // namespace json

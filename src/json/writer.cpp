/*
 * Appends JSON text to the caller's string, escaping through a table indexed by byte and placing
 * commas, line breaks and indentation from two pieces of state: the nesting depth and whether the
 * innermost container is still empty. Opening a container marks it empty, and element() clears
 * that mark; member() goes through element() before it writes the name. Calls must pair and nest
 * correctly, since the depth and the brackets are not checked.
 */
#include "json/writer.h"

#include <array>
#include <charconv>

#include "text/ascii.h"

namespace json {

namespace {

// How each byte is written inside a string: 0 unchanged, 'u' as \u00xx,
// otherwise the letter after the backslash.
constexpr std::array<char, 256> escape_kind = [] {
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = 'u';
  // Replaces the 'u' that the loop above gave these control characters, so the order matters.
  t['\b'] = 'b';
  t['\t'] = 't';
  t['\n'] = 'n';
  t['\f'] = 'f';
  t['\r'] = 'r';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}();
static_assert(escape_kind[0x01] == 'u' && escape_kind['\n'] == 'n' && escape_kind['/'] == 0 &&
              escape_kind[0x7f] == 0);

}  // namespace

void Writer::string(std::string_view text) {
  out_ += '"';
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char kind = escape_kind[static_cast<unsigned char>(text[i])];
    if (kind == 0) continue;
    out_.append(text.data() + start, i - start);
    out_ += '\\';
    if (kind == 'u') {
      auto c = static_cast<unsigned char>(text[i]);
      // Only bytes below 0x20 have this kind, so the first two hex digits are 00.
      out_ += "u00";
      out_ += ascii::hex_digit_lower(c >> 4);
      out_ += ascii::hex_digit_lower(c);
    } else {
      out_ += kind;
    }
    start = i + 1;
  }
  out_.append(text.data() + start, text.size() - start);
  out_ += '"';
}

void Writer::integer(std::int64_t value) {
  char buf[24];
  // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run out
  // of room.
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, r.ptr);
}

void Writer::newline_indent() {
  out_ += '\n';
  out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
}

void Writer::open(char bracket) {
  out_ += bracket;
  ++depth_;
  first_ = true;
}

void Writer::close(char bracket) {
  --depth_;
  if (pretty_ && !first_) newline_indent();
  out_ += bracket;
  first_ = false;  // the enclosing container holds at least this value
}

void Writer::element() {
  if (!first_) out_ += ',';
  first_ = false;
  if (pretty_) newline_indent();
}

void Writer::member(std::string_view name) {
  element();
  string(name);
  out_ += pretty_ ? ": " : ":";
}

}  // namespace json

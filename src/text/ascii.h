#pragma once
// ASCII case, white space and hex digits, independent of the locale. Every
// layer that compares names, labels or header fields case-insensitively, or
// writes or reads hex digits, uses these.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace ascii {

constexpr char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 0x20) : c; }

// A 256-entry table of to_lower, for loops that look up every byte.
inline constexpr auto lower_table = [] {
  struct Table {
    char at[256];
    constexpr char operator[](unsigned char b) const { return at[b]; }
  } table{};
  for (int b = 0; b < 256; ++b) table.at[b] = to_lower(static_cast<char>(b));
  return table;
}();

[[nodiscard]] inline std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = to_lower(c);
  return out;
}

[[nodiscard]] constexpr bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return to_lower(x) == to_lower(y); });
}

// Hex digits: the digit of a value 0-15, and the value of a digit.
constexpr char hex_digit_upper(unsigned value) { return "0123456789ABCDEF"[value & 0xF]; }
constexpr char hex_digit_lower(unsigned value) { return "0123456789abcdef"[value & 0xF]; }
constexpr bool is_hex_digit(int c) {
  return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
// The value of an ASCII hex digit (is_hex_digit(c)), or -1 for any other byte.
constexpr int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') return (c | 0x20) - 'a' + 10;
  return -1;
}
// hex_value of every byte, for loops that look up one per byte.
inline constexpr std::array<std::int8_t, 256> hex_values = [] {
  std::array<std::int8_t, 256> t{};
  for (int c = 0; c < 256; ++c) t[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(hex_value(c));
  return t;
}();

// White-space sets of the standards that trim.
inline constexpr std::string_view http_whitespace = "\t\n\r ";     // Fetch: HTTP whitespace
inline constexpr std::string_view http_tab_or_space = "\t ";       // HTTP: optional white space (OWS)
inline constexpr std::string_view ascii_whitespace = "\t\n\f\r ";  // Infra: ASCII whitespace
inline constexpr std::string_view c_space = "\t\n\v\f\r ";         // C's isspace in the "C" locale

// `s` without leading and trailing characters of `set`. The sets are a few
// characters: each is looked for inline, not by a call of memchr per end.
[[nodiscard]] constexpr std::string_view trim(std::string_view s, std::string_view set) {
  const auto in_set = [set](char c) {
    for (const char member : set) {
      if (member == c) return true;
    }
    return false;
  };
  std::size_t begin = 0, end = s.size();
  while (begin < end && in_set(s[begin])) ++begin;
  if (begin == end) return {};
  while (in_set(s[end - 1])) --end;
  return s.substr(begin, end - begin);
}

}  // namespace ascii

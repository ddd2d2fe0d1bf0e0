#pragma once
// UTF-8 well-formedness and the UTF-8 form of a scalar value, for the layers
// that take and write text as UTF-8 bytes.
#include <cstddef>
#include <string>
#include <string_view>

namespace encoding {

// True when `bytes` is well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF. Validates a SIMD register at a time.
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// Writes the UTF-8 form of a scalar value (at most U+10FFFF, no surrogate) at
// `out`, which has room for four bytes; returns the end of what it wrote.
inline char* write_utf8(char* out, char32_t c) {
  if (c < 0x80) {
    *out++ = static_cast<char>(c);
  } else if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    out += 2;
  } else if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    out += 3;
  } else {
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    out += 4;
  }
  return out;
}

// Appends the UTF-8 form of a scalar value (at most U+10FFFF, no surrogate).
inline void append_utf8(std::string& out, char32_t c) {
  char bytes[4];
  out.append(bytes, static_cast<std::size_t>(write_utf8(bytes, c) - bytes));
}

}  // namespace encoding

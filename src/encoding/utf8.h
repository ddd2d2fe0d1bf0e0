#pragma once
// UTF-8 well-formedness and the UTF-8 form of a scalar value, written and
// read, for the layers that take and write text as UTF-8 bytes.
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

// One UTF-8 sequence: the scalar value and the bytes it takes.
struct Utf8Sequence {
  char32_t code_point;
  std::size_t length;
};

// Reads the UTF-8 sequence at the start of `bytes` (not empty), the inverse of
// write_utf8 for well-formed UTF-8. It checks nothing: the length follows the
// lead byte, cut at the end of `bytes`, and the value is what the bits of that
// many bytes give; it never reads past `bytes`.
inline Utf8Sequence read_utf8(std::string_view bytes) {
  const auto byte = [&](std::size_t i) {
    return static_cast<char32_t>(static_cast<unsigned char>(bytes[i]));
  };
  const char32_t lead = byte(0);
  std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (length > bytes.size()) length = bytes.size();
  switch (length) {
    case 2:
      return {(lead & 0x1F) << 6 | (byte(1) & 0x3F), 2};
    case 3:
      return {(lead & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F), 3};
    case 4:
      return {(lead & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 | (byte(3) & 0x3F), 4};
    default:
      return {lead, 1};
  }
}

}  // namespace encoding

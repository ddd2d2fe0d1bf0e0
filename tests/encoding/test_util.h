#pragma once
// Small helpers shared by the encoding tests.
#include <filesystem>
#include <string>
#include <string_view>

#include "files.h"
#include "text/ascii.h"

namespace encoding_test {

inline const std::filesystem::path kIndexDir = test_support::data_dir() / "whatwg-encoding";

// U+FFFD as UTF-8.
inline const std::string R = "\xEF\xBF\xBD";

// The UTF-8 form of a code point.
inline std::string utf8(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

// Bytes as upper-case hex pairs, for readable failure messages.
inline std::string hex(std::string_view bytes) {
  std::string s;
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    s += ascii::hex_digit_upper(b >> 4);
    s += ascii::hex_digit_upper(b);
  }
  return s;
}

inline std::string unhex(std::string_view h) {
  std::string s;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2)
    s += static_cast<char>(ascii::hex_value(h[i]) * 16 + ascii::hex_value(h[i + 1]));
  return s;
}

}  // namespace encoding_test

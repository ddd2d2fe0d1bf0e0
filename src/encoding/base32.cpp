#include "encoding/base32.h"

namespace encoding {

namespace {

// The value of a base32 digit (RFC 4648, Table 3), lower case too; -1 for
// any other byte.
int digit_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a';
  if (c >= '2' && c <= '7') return c - '2' + 26;
  return -1;
}

}  // namespace

std::string Base32Error::description() const {
  switch (kind) {
    case Kind::empty:
      return "it is empty";
    case Kind::character:
      return "character " + std::to_string(position) + " is not a base32 digit (A to Z, 2 to 7)";
    case Kind::padding:
      return "its \"=\" padding does not end it at a multiple of 8 characters";
    case Kind::length:
      return "its " + std::to_string(position) + " digits cannot stand for whole bytes (is it cut short?)";
    case Kind::trailing_bits:
      return "its last digit holds bits that no byte takes (is it mistyped or cut short?)";
  }
  return {};
}

std::optional<std::string> decode_base32(std::string_view text, Base32Error& error) {
  using Kind = Base32Error::Kind;
  const auto fail = [&](Kind kind, std::size_t position) {
    error = Base32Error{kind, position};
    return std::nullopt;
  };
  if (text.empty()) return fail(Kind::empty, 0);
  // Padding only at the end, and only up to the next multiple of 8.
  std::size_t digits = text.size();
  while (digits > 0 && text[digits - 1] == '=') --digits;
  const std::size_t padding = text.size() - digits;
  if (padding > 0 && (text.size() % 8 != 0 || padding > 6)) return fail(Kind::padding, digits + 1);

  std::string bytes;
  bytes.reserve(digits * 5 / 8);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const int value = digit_value(text[i]);
    if (value < 0) return fail(Kind::character, i + 1);
    buffer = (buffer << 5) | static_cast<std::uint32_t>(value);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  // A final quantum of 8 digits holds 5 bytes; 2, 4, 5 or 7 digits hold 1 to
  // 4 bytes and leave fewer than 5 bits, which must be zero.
  const std::size_t rest = digits % 8;
  if (rest == 1 || rest == 3 || rest == 6) return fail(Kind::length, digits);
  if ((buffer & ((1U << bits) - 1)) != 0) return fail(Kind::trailing_bits, digits);
  return bytes;
}

}  // namespace encoding

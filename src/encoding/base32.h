#pragma once
// Base32 (RFC 4648, section 6), the form in which an otpauth URL carries the
// secret of two-factor login.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace encoding {

// Why a text is not base32. Descriptions never quote the text: it is a secret.
struct Base32Error {
  enum class Kind : std::uint8_t {
    empty,          // no characters at all
    character,      // `position` is not a base32 digit
    padding,        // the "=" padding does not end the text at a multiple of 8 characters
    length,         // `position` characters (padding aside) cannot stand for whole bytes
    trailing_bits,  // the last digit holds bits that no byte takes (a mistyped or cut text)
  };
  Kind kind = Kind::empty;
  std::size_t position = 0;  // from 1: the character, or the number of digits

  // "character 7 is not a base32 digit (A to Z, 2 to 7)", and so on.
  [[nodiscard]] std::string description() const;
  friend bool operator==(const Base32Error&, const Base32Error&) = default;
};

// The bytes that `text` stands for: digits A to Z and 2 to 7 (in either
// case), then optionally "=" padding up to a multiple of 8 characters.
// nullopt, with `error` saying why, for any other text. (No std::expected:
// the layer builds with clang 14 for the fuzz targets too.)
[[nodiscard]] std::optional<std::string> decode_base32(std::string_view text, Base32Error& error);

}  // namespace encoding

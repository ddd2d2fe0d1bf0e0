#pragma once
// Text decoding by the WHATWG Encoding Standard (error mode: replacement).
// Must compile with g++ 12 and clang 14 (the fuzz targets).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace encoding {

// Every encoding of the Standard, in the order of its encodings table.
enum class Encoding : std::uint8_t {
  utf_8,
  ibm866,
  iso_8859_2,
  iso_8859_3,
  iso_8859_4,
  iso_8859_5,
  iso_8859_6,
  iso_8859_7,
  iso_8859_8,
  iso_8859_8_i,
  iso_8859_10,
  iso_8859_13,
  iso_8859_14,
  iso_8859_15,
  iso_8859_16,
  koi8_r,
  koi8_u,
  macintosh,
  windows_874,
  windows_1250,
  windows_1251,
  windows_1252,
  windows_1253,
  windows_1254,
  windows_1255,
  windows_1256,
  windows_1257,
  windows_1258,
  x_mac_cyrillic,
  gbk,
  gb18030,
  big5,
  euc_jp,
  iso_2022_jp,
  shift_jis,
  euc_kr,
  replacement,
  utf_16be,
  utf_16le,
  x_user_defined,
};

// The Standard's name of an encoding ("UTF-8", "windows-1252", ...).
[[nodiscard]] std::string_view name(Encoding e);

// "Get an encoding": the label looked up case-insensitively, surrounding ASCII
// white space ignored. nullopt for an unknown label.
[[nodiscard]] std::optional<Encoding> get_encoding(std::string_view label);

// The charset parameter of a Content-Type value; "utf-8" when the value is
// absent, not valid header text, not a media type, or has no charset.
[[nodiscard]] std::string charset_label(std::optional<std::string_view> content_type);

// The same, with nullopt where charset_label gives its "utf-8": for readers
// that fall back to something else (an XML declaration).
[[nodiscard]] std::optional<std::string> charset_parameter(std::optional<std::string_view> content_type);

// Decodes `bytes` with `e` (no BOM handling): malformed input becomes U+FFFD.
// The result is always valid UTF-8.
[[nodiscard]] std::string decode(std::string_view bytes, Encoding e);

// BOM sniff: the encoding a byte order mark at the start of `bytes` names
// (EF BB BF UTF-8, FE FF UTF-16BE, FF FE UTF-16LE), or nullopt.
[[nodiscard]] std::optional<Encoding> bom_sniff(std::string_view bytes);

// A response body as text: label from the Content-Type (unknown means UTF-8),
// then a BOM (EF BB BF, FF FE, FE FF) overrides it and is removed, then decode.
[[nodiscard]] std::string decode_body(std::string_view body, std::optional<std::string_view> content_type);

// The same for a body the caller gives up: when it decodes as UTF-8 without a
// BOM and is valid, its buffer is moved into the result instead of copied.
[[nodiscard]] std::string decode_body(std::string&& body, std::optional<std::string_view> content_type);

}  // namespace encoding

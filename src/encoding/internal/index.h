#pragma once
// The indexes of the Encoding Standard: pointer -> code point tables.
// Internal to the encoding layer (the decoders and the tests use it).
#include <cstdint>
#include <span>

namespace encoding {

enum class Index : std::uint8_t {
  // Single-byte indexes, in the order of the single-byte encodings (128 pointers each).
  ibm866,
  iso_8859_2,
  iso_8859_3,
  iso_8859_4,
  iso_8859_5,
  iso_8859_6,
  iso_8859_7,
  iso_8859_8,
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
  // Multi-byte indexes.
  gb18030,
  big5,
  jis0208,
  jis0212,
  euc_kr,
  iso_2022_jp_katakana,
};
inline constexpr int kIndexCount = static_cast<int>(Index::iso_2022_jp_katakana) + 1;

// The whole index, one entry per pointer from 0; 0 marks a pointer without a
// code point (no index maps a pointer to U+0000). Compiled in: no set-up, no
// files read at run time.
[[nodiscard]] std::span<const char32_t> index_table(Index index);

// Index code point: the code point for `pointer` in `index`, 0 for null.
[[nodiscard]] char32_t index_code_point(Index index, std::uint32_t pointer);

// Index gb18030 ranges code point: the code point of a four-byte gb18030
// pointer, 0 for null.
[[nodiscard]] char32_t gb18030_ranges_code_point(std::uint32_t pointer);

}  // namespace encoding

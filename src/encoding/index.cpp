// The indexes, compiled in from the WHATWG index files: index_data.h is
// generated at build time by generate_index_data.py (see CMakeLists.txt).
#include "encoding/internal/index.h"

#include <array>
#include <cstddef>

#include "index_data.h"

namespace encoding {
namespace {

namespace data = index_data;

// Every index in Index order.
constexpr std::array<std::span<const char32_t>, kIndexCount> kTables = {
    data::ibm866,       data::iso_8859_2,   data::iso_8859_3,
    data::iso_8859_4,   data::iso_8859_5,   data::iso_8859_6,
    data::iso_8859_7,   data::iso_8859_8,   data::iso_8859_10,
    data::iso_8859_13,  data::iso_8859_14,  data::iso_8859_15,
    data::iso_8859_16,  data::koi8_r,       data::koi8_u,
    data::macintosh,    data::windows_874,  data::windows_1250,
    data::windows_1251, data::windows_1252, data::windows_1253,
    data::windows_1254, data::windows_1255, data::windows_1256,
    data::windows_1257, data::windows_1258, data::x_mac_cyrillic,
    data::gb18030,      data::big5,         data::jis0208,
    data::jis0212,      data::euc_kr,       data::iso_2022_jp_katakana,
};

// The decoders look up every pointer they compute without a bound check.
static_assert(data::gb18030.size() == 126UL * 190);
static_assert(data::big5.size() == 126UL * 157);
static_assert(data::jis0208.size() == 60UL * 188);  // Shift_JIS reaches the most pointers
static_assert(data::jis0212.size() == 94UL * 94);
static_assert(data::euc_kr.size() == 126UL * 190);
static_assert(data::iso_2022_jp_katakana.size() == 0xFF9FU - 0xFF61 + 1);

// The four-byte gb18030 pointers below the supplementary planes (0 to 39419).
constexpr std::uint32_t kRangesBmpEnd = 39420;

// OPTIMIZATION: steps 3-4 of the index gb18030 ranges code point for every
// pointer below kRangesBmpEnd, worked out at compile time.
constexpr std::array<char16_t, kRangesBmpEnd> kRangesBmp = [] {
  std::array<char16_t, kRangesBmpEnd> table{};
  const auto& starts = data::gb18030_ranges;
  for (std::size_t r = 0; r < starts.size() && starts[r].pointer < kRangesBmpEnd; ++r) {
    const std::uint32_t end = r + 1 < starts.size() && starts[r + 1].pointer < kRangesBmpEnd
                                  ? starts[r + 1].pointer
                                  : kRangesBmpEnd;
    for (std::uint32_t p = starts[r].pointer; p < end; ++p) {
      table[p] = static_cast<char16_t>(starts[r].code_point + (p - starts[r].pointer));
    }
  }
  return table;
}();
static_assert(kRangesBmp[kRangesBmpEnd - 1] == 0xFFFF, "the ranges fill the BMP up to U+FFFF");
static_assert(data::gb18030_ranges.back().pointer == 189000 &&
                  data::gb18030_ranges.back().code_point == 0x10000,
              "the supplementary planes are one range");

}  // namespace

// Index: https://encoding.spec.whatwg.org/#index
std::span<const char32_t> index_table(Index index) { return kTables[static_cast<std::size_t>(index)]; }

// Index code point: https://encoding.spec.whatwg.org/#index-code-point
char32_t index_code_point(Index index, std::uint32_t pointer) {
  const auto table = index_table(index);
  return pointer < table.size() ? table[pointer] : 0;
}

// Index gb18030 ranges code point:
// https://encoding.spec.whatwg.org/#index-gb18030-ranges-code-point
char32_t gb18030_ranges_code_point(std::uint32_t pointer) {
  // 1. Pointers beyond the BMP part and below the supplementary planes, or past
  //    U+10FFFF, are null.
  if ((pointer >= kRangesBmpEnd && pointer < 189000) || pointer > 1237575) return 0;
  // 2. The one pointer that the ranges do not cover linearly.
  if (pointer == 7457) return 0xE7C7;
  // 3-4. The code point of the last range that starts at or below the
  //      pointer, plus the distance from that start. The supplementary
  //      planes form the last range.
  const data::RangeStart& last = data::gb18030_ranges.back();
  if (pointer >= last.pointer) return last.code_point + (pointer - last.pointer);
  return kRangesBmp[pointer];
}

}  // namespace encoding

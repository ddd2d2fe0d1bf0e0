// The indexes, built from ICU's converters one pointer at a time, then
// corrected where ICU 72's tables differ from the Encoding Standard's. This is
// the only file of the project that talks to ICU's conversion API.
#include "encoding/internal/index.h"

#include <unicode/ucnv.h>

#include <array>
#include <cstddef>
#include <mutex>
#include <string_view>
#include <vector>

namespace encoding {
namespace {

struct Correction {
  std::uint32_t pointer;
  char32_t code_point;  // 0: the pointer has no code point
};

// Where the Standard's single-byte indexes differ from ICU's tables.
constexpr std::array<Correction, 2> kKoi8UCorrections = {{{46, 0x045E}, {62, 0x040E}}};
constexpr std::array<Correction, 1> kWindows1253Corrections = {{{42, 0}}};
constexpr std::array<Correction, 1> kWindows1255Corrections = {{{74, 0x05BA}}};

// ISO-8859-16 (ICU has no converter for it): 0x80-0x9F are the C1 controls,
// 0xA0-0xFF as defined by ISO/IEC 8859-16:2001.
constexpr std::array<char16_t, 96> kIso8859_16High = {
    0x00A0, 0x0104, 0x0105, 0x0141, 0x20AC, 0x201E, 0x0160, 0x00A7,  // A0
    0x0161, 0x00A9, 0x0218, 0x00AB, 0x0179, 0x00AD, 0x017A, 0x017B,  // A8
    0x00B0, 0x00B1, 0x010C, 0x0142, 0x017D, 0x201D, 0x00B6, 0x00B7,  // B0
    0x017E, 0x010D, 0x0219, 0x00BB, 0x0152, 0x0153, 0x0178, 0x017C,  // B8
    0x00C0, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0106, 0x00C6, 0x00C7,  // C0
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,  // C8
    0x0110, 0x0143, 0x00D2, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x015A,  // D0
    0x0170, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x0118, 0x021A, 0x00DF,  // D8
    0x00E0, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x0107, 0x00E6, 0x00E7,  // E0
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF,  // E8
    0x0111, 0x0144, 0x00F2, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x015B,  // F0
    0x0171, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x0119, 0x021B, 0x00FF,  // F8
};

// JIS X 0212 row 83 (roman numerals and one symbol) that ICU's EUC-JP maps
// but the Standard's index leaves empty.
constexpr std::array<Correction, 21> kJis0212Corrections = {{
    {7708, 0}, {7709, 0}, {7710, 0}, {7711, 0}, {7712, 0}, {7713, 0}, {7714, 0},
    {7715, 0}, {7716, 0}, {7717, 0}, {7718, 0}, {7719, 0}, {7720, 0}, {7721, 0},
    {7722, 0}, {7723, 0}, {7724, 0}, {7725, 0}, {7726, 0}, {7727, 0}, {7730, 0},
}};

// gb18030: the two-byte code points that GB 18030-2022 moved out of the
// private use area (ICU 72 still follows the 2005 edition), and A3A0.
constexpr std::array<Correction, 19> kGb18030Corrections = {{
    {6555, 0x3000},  {7182, 0xFE10},  {7183, 0xFE12},  {7184, 0xFE11},  {7185, 0xFE13},
    {7186, 0xFE14},  {7187, 0xFE15},  {7188, 0xFE16},  {7201, 0xFE17},  {7202, 0xFE18},
    {7208, 0xFE19},  {23775, 0x9FB4}, {23783, 0x9FB5}, {23788, 0x9FB6}, {23789, 0x9FB7},
    {23795, 0x9FB8}, {23812, 0x9FB9}, {23829, 0x9FBA}, {23845, 0x9FBB},
}};

// Big5: HKSCS characters that ICU maps to the private use area or not at all,
// and duplicates that the Standard's index keeps for decoding. The control
// pictures at A3C0-A3E0 are added by build_big5 itself.
constexpr Correction kBig5Corrections[] = {
    {1008, 0x9F97},  {1016, 0x9F96},  {1099, 0x31C0},  {1100, 0x31C1},  {1101, 0x31C2},  {1102, 0x31C3},
    {1103, 0x31C4},  {1105, 0x31C5},  {1108, 0x31C6},  {1109, 0x31C7},  {1112, 0x31C8},  {1114, 0x31C9},
    {1115, 0x31CA},  {1116, 0x31CB},  {1117, 0x31CC},  {1119, 0x31CD},  {1120, 0x31CE},  {1170, 0x23DA},
    {1171, 0x23DB},  {1730, 0x9FA6},  {1772, 0x9FA7},  {1779, 0x9FA8},  {1812, 0x9FA9},  {1814, 0x9FAA},
    {1816, 0x9FAB},  {1821, 0x9FAC},  {1844, 0x9FAD},  {1845, 0x9FAE},  {1847, 0x9FAF},  {1866, 0x9FB2},
    {1892, 0x9FB3},  {2082, 0x7BB8},  {2088, 0x7C06},  {2103, 0x7CCE},  {2114, 0x7DD2},  {2123, 0x7E1D},
    {2148, 0x8005},  {2151, 0x8028},  {2221, 0x83C1},  {2239, 0x84A8},  {2244, 0x840F},  {2303, 0x89A6},
    {2304, 0x89A9},  {2354, 0x8D77},  {2400, 0x90FD},  {2413, 0x92B9},  {2477, 0x975C},  {2498, 0x97FF},
    {2605, 0x9F16},  {2673, 0x8503},  {2746, 0x5159},  {2747, 0x515B},  {2748, 0x515D},  {2749, 0x515E},
    {2771, 0x936E},  {2780, 0x7479},  {2990, 0x6D67},  {3087, 0x799B},  {3259, 0x9097},  {3301, 0x975D},
    {3436, 0x701E},  {3451, 0x5B28},  {4136, 0x7201},  {4138, 0x77D7},  {4141, 0x7E87},  {4182, 0x99D6},
    {4206, 0x91D4},  {4220, 0x60DE},  {4230, 0x6FB6},  {4241, 0x8F36},  {4258, 0x4FBB},  {4273, 0x71DF},
    {4279, 0x9104},  {4282, 0x9DF0},  {4294, 0x83CF},  {4329, 0x5C10},  {4330, 0x79E3},  {4349, 0x5A67},
    {4419, 0x8F0B},  {4422, 0x7B51},  {4494, 0x62D0},  {4624, 0x6062},  {4694, 0x75F9},  {4708, 0x6C4A},
    {4742, 0x9B2E},  {4748, 0x9F17},  {4815, 0x50ED},  {4828, 0x5F0C},  {4902, 0x880F},  {4922, 0x62CE},
    {4982, 0x7468},  {4992, 0x7162},  {4997, 0x7250},  {10942, 0x5EF4}, {10946, 0x65E0}, {10948, 0x7676},
    {10950, 0x96B6}, {10957, 0x3003}, {10958, 0x4EDD}, {11204, 0x31CF}, {11210, 0x9FB0}, {11212, 0x9FB1},
    {19028, 0x5029}, {19035, 0x507D}, {19088, 0x5305}, {19096, 0x5344}, {19112, 0x537F}, {19162, 0x5605},
    {19240, 0x5A77}, {19299, 0x5E75}, {19305, 0x5ED0}, {19326, 0x5F58}, {19355, 0x60A4}, {19398, 0x6490},
    {19439, 0x6674}, {19454, 0x675E}, {19553, 0x6C9C}, {19554, 0x6E1D}, {19557, 0x6E2F}, {19611, 0x716E},
    {19643, 0x732A}, {19672, 0x745C}, {19697, 0x74E9}, {19748, 0x7809},
};

// Half-width katakana U+FF61..U+FF9F to their full-width forms (63 pointers).
constexpr std::u32string_view kKatakana =
    U"。「」、・ヲァィゥェォャュョッーアイウエオカキクケコサシスセソタチツテトナニヌネノハヒフヘホマミムメモ"
    U"ヤユヨラリルレロワン゛゜";
static_assert(kKatakana.size() == 63);

constexpr bool is_private_use(char32_t c) { return c >= 0xE000 && c <= 0xF8FF; }

// One ICU converter, asked for the single code point of one byte sequence.
class Converter {
 public:
  explicit Converter(const char* icu_name) {
    UErrorCode status = U_ZERO_ERROR;
    cnv_ = ucnv_open(icu_name, &status);
    if (U_FAILURE(status)) {
      cnv_ = nullptr;
      return;
    }
    ucnv_setToUCallBack(cnv_, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  }
  ~Converter() {
    if (cnv_ != nullptr) ucnv_close(cnv_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // The code point `bytes` decode to as one whole character, or 0.
  char32_t decode_one(std::string_view bytes) {
    if (cnv_ == nullptr) return 0;
    ucnv_reset(cnv_);
    UChar out[4];
    UChar* target = out;
    const char* source = bytes.data();
    UErrorCode status = U_ZERO_ERROR;
    ucnv_toUnicode(cnv_, &target, out + 4, &source, bytes.data() + bytes.size(), nullptr, true, &status);
    if (U_FAILURE(status) || source != bytes.data() + bytes.size()) return 0;
    const auto n = target - out;
    const auto u0 = static_cast<char32_t>(out[0]);
    if (n == 1 && (u0 < 0xD800 || u0 > 0xDFFF)) return u0;
    if (n == 2 && u0 >= 0xD800 && u0 <= 0xDBFF && out[1] >= 0xDC00 && out[1] <= 0xDFFF) {
      return 0x10000 + ((u0 - 0xD800) << 10) + (static_cast<char32_t>(out[1]) - 0xDC00);
    }
    return 0;
  }

 private:
  UConverter* cnv_ = nullptr;
};

void apply_corrections(std::vector<char32_t>& table, std::span<const Correction> corrections) {
  for (const Correction& c : corrections) table[c.pointer] = c.code_point;
}

// ICU converter names of the single-byte indexes, in Index order.
constexpr std::array<const char*, 27> kSingleByteIcu = {
    "ibm-866_P100-1995",
    "ibm-912_P100-1995",
    "ibm-913_P100-2000",
    "ibm-914_P100-1995",
    "ibm-915_P100-1995",
    "ibm-1089_P100-1995",
    "ibm-9005_X110-2007",
    "ibm-5012_P100-1999",
    "iso-8859_10-1998",
    "ibm-921_P100-1995",
    "iso-8859_14-1998",
    "ibm-923_P100-1998",
    nullptr /* ISO-8859-16 */,
    "ibm-878_P100-1996",
    "ibm-1168_P100-2002",
    "macos-0_2-10.2",
    "windows-874-2000",
    "windows-1250",
    "windows-1251",
    "windows-1252",
    "windows-1253",
    "windows-1254",
    "windows-1255",
    "windows-1256",
    "windows-1257",
    "windows-1258",
    "macos-7_3-10.2",
};
static_assert(kSingleByteIcu.size() == static_cast<std::size_t>(Index::x_mac_cyrillic) + 1);

std::vector<char32_t> build_single_byte(Index index) {
  std::vector<char32_t> table(128, 0);
  if (index == Index::iso_8859_16) {
    for (std::uint32_t p = 0; p < 32; ++p) table[p] = 0x80 + p;
    for (std::uint32_t p = 32; p < 128; ++p) table[p] = kIso8859_16High[p - 32];
    return table;
  }
  Converter cnv(kSingleByteIcu[static_cast<std::size_t>(index)]);
  for (std::uint32_t p = 0; p < 128; ++p) {
    const char byte = static_cast<char>(0x80 + p);
    const char32_t c = cnv.decode_one(std::string_view(&byte, 1));
    // Only macintosh has a private-use code point (U+F8FF, the Apple logo);
    // ICU's other private-use results are bytes the Standard leaves unmapped.
    table[p] = (is_private_use(c) && index != Index::macintosh) ? 0 : c;
  }
  if (index == Index::koi8_u) apply_corrections(table, kKoi8UCorrections);
  if (index == Index::windows_1253) apply_corrections(table, kWindows1253Corrections);
  if (index == Index::windows_1255) apply_corrections(table, kWindows1255Corrections);
  return table;
}

// A two-byte index: `bytes_of` gives the byte sequence of a pointer (empty when
// the pointer has none), `keep_private_use` keeps ICU's private-use answers.
template <typename BytesOf>
std::vector<char32_t> build_double_byte(const char* icu_name, std::uint32_t size, BytesOf bytes_of,
                                        bool keep_private_use) {
  std::vector<char32_t> table(size, 0);
  Converter cnv(icu_name);
  std::array<char, 4> buf{};
  for (std::uint32_t p = 0; p < size; ++p) {
    const std::size_t n = bytes_of(p, buf);
    if (n == 0) continue;
    const char32_t c = cnv.decode_one(std::string_view(buf.data(), n));
    table[p] = (!keep_private_use && is_private_use(c)) ? 0 : c;
  }
  return table;
}

std::vector<char32_t> build(Index index) {
  switch (index) {
    case Index::gb18030: {
      // pointer = (lead - 0x81) * 190 + (trail - offset), offset 0x40 below 0x7F, else 0x41.
      auto table = build_double_byte(
          "gb18030", 126 * 190,
          [](std::uint32_t p, std::array<char, 4>& b) {
            const std::uint32_t t = p % 190;
            b[0] = static_cast<char>(p / 190 + 0x81);
            b[1] = static_cast<char>(t < 0x3F ? t + 0x40 : t + 0x41);
            return std::size_t{2};
          },
          true);
      apply_corrections(table, kGb18030Corrections);
      return table;
    }
    case Index::big5: {
      // pointer = (lead - 0x81) * 157 + (trail - offset), offset 0x40 below 0x7F, else 0x62.
      auto table = build_double_byte(
          "ibm-1375_P100-2008", 126 * 157,
          [](std::uint32_t p, std::array<char, 4>& b) {
            const std::uint32_t t = p % 157;
            b[0] = static_cast<char>(p / 157 + 0x81);
            b[1] = static_cast<char>(t < 0x3F ? t + 0x40 : t + 0x62);
            return std::size_t{2};
          },
          false);
      apply_corrections(table, kBig5Corrections);
      // A3C0-A3DF: the control pictures U+2400-U+241F; A3E0: U+2421.
      for (std::uint32_t p = 5432; p <= 5463; ++p) table[p] = 0x2400 + (p - 5432);
      table[5464] = 0x2421;
      return table;
    }
    case Index::jis0208:
      // Asked as Shift_JIS (windows-31j), which reaches every pointer up to 11279:
      // pointer = (lead - leadOffset) * 188 + trail - offset.
      return build_double_byte(
          "ibm-943_P15A-2003", 60 * 188,
          [](std::uint32_t p, std::array<char, 4>& b) {
            const std::uint32_t lead = p / 188;
            const std::uint32_t t = p % 188;
            b[0] = static_cast<char>(lead < 0x1F ? lead + 0x81 : lead + 0xC1);
            b[1] = static_cast<char>(t < 0x3F ? t + 0x40 : t + 0x41);
            return std::size_t{2};
          },
          false);
    case Index::jis0212: {
      // Asked as EUC-JP's three-byte form 0x8F row cell.
      auto table = build_double_byte(
          "euc-jp-2007", 94 * 94,
          [](std::uint32_t p, std::array<char, 4>& b) {
            b[0] = static_cast<char>(0x8F);
            b[1] = static_cast<char>(p / 94 + 0xA1);
            b[2] = static_cast<char>(p % 94 + 0xA1);
            return std::size_t{3};
          },
          false);
      apply_corrections(table, kJis0212Corrections);
      return table;
    }
    case Index::euc_kr:
      // pointer = (lead - 0x81) * 190 + (trail - 0x41), asked as windows-949.
      return build_double_byte(
          "windows-949-2000", 126 * 190,
          [](std::uint32_t p, std::array<char, 4>& b) {
            b[0] = static_cast<char>(p / 190 + 0x81);
            b[1] = static_cast<char>(p % 190 + 0x41);
            return std::size_t{2};
          },
          false);
    case Index::iso_2022_jp_katakana:
      return std::vector<char32_t>(kKatakana.begin(), kKatakana.end());
    default:
      return build_single_byte(index);
  }
}

// The BMP part of the four-byte gb18030 range (pointers 0 to 39419), asked
// from ICU as four-byte sequences; ICU agrees with the ranges index there.
std::vector<char16_t> build_gb18030_ranges() {
  std::vector<char16_t> table(39420, 0);
  Converter cnv("gb18030");
  for (std::uint32_t p = 0; p < table.size(); ++p) {
    const std::array<char, 4> b = {static_cast<char>(p / 12600 + 0x81),
                                   static_cast<char>(p / 1260 % 10 + 0x30),
                                   static_cast<char>(p / 10 % 126 + 0x81), static_cast<char>(p % 10 + 0x30)};
    const char32_t c = cnv.decode_one(std::string_view(b.data(), b.size()));
    table[p] = c <= 0xFFFF ? static_cast<char16_t>(c) : u'\0';
  }
  return table;
}

struct Tables {
  std::array<std::once_flag, kIndexCount> once;
  std::array<std::vector<char32_t>, kIndexCount> tables;
  std::once_flag ranges_once;
  std::vector<char16_t> ranges;
};

Tables& tables() {
  static Tables t;
  return t;
}

}  // namespace

// Index: https://encoding.spec.whatwg.org/#index
std::span<const char32_t> index_table(Index index) {
  Tables& t = tables();
  const auto i = static_cast<std::size_t>(index);
  std::call_once(t.once[i], [&] { t.tables[i] = build(index); });
  return t.tables[i];
}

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
  if ((pointer > 39419 && pointer < 189000) || pointer > 1237575) return 0;
  // 2. The one pointer that the ranges do not cover linearly.
  if (pointer == 7457) return 0xE7C7;
  // 3-4. The code point of the last range that starts at or below the
  //      pointer, plus the distance from that start. The supplementary
  //      planes form one range starting at U+10000.
  if (pointer >= 189000) return 0x10000 + (pointer - 189000);
  // OPTIMIZATION: below it, steps 3-4 for every pointer, in a table built once.
  Tables& t = tables();
  std::call_once(t.ranges_once, [&] { t.ranges = build_gb18030_ranges(); });
  return t.ranges[pointer];
}

}  // namespace encoding

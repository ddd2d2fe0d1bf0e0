// Every pointer of every index against the Encoding Standard's index files:
// first the tables themselves (listed pointers give their code point, all
// others none), then through the decoders, which must turn each listed
// pointer's bytes into its code point and every other pointer into U+FFFD.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "encoding/decode.h"
#include "encoding/internal/index.h"
#include "test_util.h"

namespace {

using encoding::Encoding;
using encoding::Index;
using namespace encoding_test;

using IndexFile = std::map<std::uint32_t, char32_t>;

// pointer<TAB>0xCODEPOINT<TAB>comment; '#' lines are comments.
IndexFile load_index(const std::string& name) {
  // Ordered by pointer, which the callers rely on: rbegin() gives the highest listed pointer and
  // upper_bound() finds the range that holds one.
  IndexFile m;
  // A stream that fails to open does not throw. The loop below then ends at once and the map comes
  // back empty, so the tests check have_data() before they load anything.
  std::ifstream in(kIndexDir / ("index-" + name + ".txt"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::uint32_t pointer = 0;
    std::string cp;
    fields >> pointer >> cp;
    // Base 16 lets std::stoul accept the 0x prefix, so the text 0x20AC becomes U+20AC. A line
    // without a second field leaves cp empty, and stoul then throws std::invalid_argument.
    m[pointer] = static_cast<char32_t>(std::stoul(cp, nullptr, 16));
  }
  return m;
}

// Pairs the middle part of an index file's name with the table it describes: "big5" stands for
// index-big5.txt. The text also becomes the name of the test case.
struct IndexCase {
  const char* file;
  Index index;
};

constexpr IndexCase kIndexes[] = {
    {"ibm866", Index::ibm866},
    {"iso-8859-2", Index::iso_8859_2},
    {"iso-8859-3", Index::iso_8859_3},
    {"iso-8859-4", Index::iso_8859_4},
    {"iso-8859-5", Index::iso_8859_5},
    {"iso-8859-6", Index::iso_8859_6},
    {"iso-8859-7", Index::iso_8859_7},
    {"iso-8859-8", Index::iso_8859_8},
    {"iso-8859-10", Index::iso_8859_10},
    {"iso-8859-13", Index::iso_8859_13},
    {"iso-8859-14", Index::iso_8859_14},
    {"iso-8859-15", Index::iso_8859_15},
    {"iso-8859-16", Index::iso_8859_16},
    {"koi8-r", Index::koi8_r},
    {"koi8-u", Index::koi8_u},
    {"macintosh", Index::macintosh},
    {"windows-874", Index::windows_874},
    {"windows-1250", Index::windows_1250},
    {"windows-1251", Index::windows_1251},
    {"windows-1252", Index::windows_1252},
    {"windows-1253", Index::windows_1253},
    {"windows-1254", Index::windows_1254},
    {"windows-1255", Index::windows_1255},
    {"windows-1256", Index::windows_1256},
    {"windows-1257", Index::windows_1257},
    {"windows-1258", Index::windows_1258},
    {"x-mac-cyrillic", Index::x_mac_cyrillic},
    {"gb18030", Index::gb18030},
    {"big5", Index::big5},
    {"jis0208", Index::jis0208},
    {"jis0212", Index::jis0212},
    {"euc-kr", Index::euc_kr},
    {"iso-2022-jp-katakana", Index::iso_2022_jp_katakana},
};

// GoogleTest finds this by argument-dependent lookup and prints the file name for a parameter
// instead of the raw bytes of the struct.
void PrintTo(const IndexCase& c, std::ostream* os) { *os << c.file; }

// One file stands for the whole directory, so a missing data set is reported as such and not as
// thousands of mismatches.
bool have_data() { return std::filesystem::exists(kIndexDir / "index-big5.txt"); }

class IndexWalk : public testing::TestWithParam<IndexCase> {};

TEST_P(IndexWalk, EveryPointerMatchesTheIndexFile) {
  ASSERT_TRUE(have_data()) << "index files absent from " << kIndexDir;
  const IndexFile want = load_index(GetParam().file);
  ASSERT_FALSE(want.empty());
  const auto table = encoding::index_table(GetParam().index);
  // The table must reach past the highest listed pointer, or the loop below would end before
  // checking it. This reads rbegin(), so the emptiness check above has to come first.
  ASSERT_GT(table.size(), want.rbegin()->first);
  int mismatches = 0;
  for (std::uint32_t p = 0; p < table.size(); ++p) {
    const auto it = want.find(p);
    // A pointer the file does not list must hold 0 in the table, the value that stands for no code
    // point.
    const char32_t expected = it == want.end() ? 0 : it->second;
    // The count is raised only when the values differ, because && stops early. Every mismatch is
    // counted but only the first ten are printed, which keeps a badly wrong table from flooding
    // the log.
    if (table[p] != expected && ++mismatches <= 10) {
      ADD_FAILURE() << GetParam().file << " pointer " << p << ": got U+" << std::hex
                    << static_cast<std::uint32_t>(table[p]) << ", want U+"
                    << static_cast<std::uint32_t>(expected);
    }
    EXPECT_EQ(encoding::index_code_point(GetParam().index, p), table[p]);
  }
  EXPECT_EQ(mismatches, 0);
  // The first pointer past the end must give 0 through the accessor, which pins the bounds check
  // at its edge.
  EXPECT_EQ(encoding::index_code_point(GetParam().index, static_cast<std::uint32_t>(table.size())), U'\0');
}

INSTANTIATE_TEST_SUITE_P(All, IndexWalk, testing::ValuesIn(kIndexes),
                         [](const testing::TestParamInfo<IndexCase>& param_info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so "iso-8859-2" becomes "iso_8859_2".
                           std::string name = param_info.param.file;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

// The ranges index: every BMP pointer by its last range start, and the
// null pointers around the supplementary range.
TEST(IndexWalkGb18030Ranges, EveryPointer) {
  ASSERT_TRUE(have_data()) << "index files absent from " << kIndexDir;
  const IndexFile ranges = load_index("gb18030-ranges");
  ASSERT_FALSE(ranges.empty());
  int mismatches = 0;
  for (std::uint32_t p = 0; p <= 39419; ++p) {
    // upper_bound() gives the first range that starts after p, and the one before it holds p. With
    // starts at 0 and 36, pointer 35 belongs to the first and 36 to the second. The step back
    // needs a range that starts at 0, or it would leave the map.
    const auto it = std::prev(ranges.upper_bound(p));
    // Within a range, code points rise in step with pointers, so the offset from the start is
    // added. Pointer 7457 is the one exception and has its own fixed code point.
    const char32_t expected = p == 7457 ? 0xE7C7 : it->second + (p - it->first);
    if (encoding::gb18030_ranges_code_point(p) != expected && ++mismatches <= 10) {
      ADD_FAILURE() << "pointer " << p;
    }
  }
  EXPECT_EQ(mismatches, 0);
  // The edges of the two valid spans: 39420 to 188999 lies between them and gives 0 at both ends.
  // The supplementary span is linear from 189000, so its last pointer is 189000 + 0xFFFFF =
  // 1237575 for U+10FFFF, and the next one gives 0 again.
  EXPECT_EQ(encoding::gb18030_ranges_code_point(39420), U'\0');
  EXPECT_EQ(encoding::gb18030_ranges_code_point(188999), U'\0');
  EXPECT_EQ(encoding::gb18030_ranges_code_point(189000), U'\U00010000');
  EXPECT_EQ(encoding::gb18030_ranges_code_point(1237575), U'\U0010FFFF');
  EXPECT_EQ(encoding::gb18030_ranges_code_point(1237576), U'\0');
}

// ---- through the decoders ------------------------------------------------------

// What decoding a pointer's bytes must give: its code point, or U+FFFD
// followed by the last byte when that byte is ASCII (it is read again).
std::string expected_text(const IndexFile& want, std::uint32_t pointer, const std::string& bytes) {
  const auto it = want.find(pointer);
  if (it != want.end()) return utf8(it->second);
  // Where char is signed, a byte such as 0xFE would be negative and pass the ASCII test below,
  // hence the cast.
  const auto last = static_cast<unsigned char>(bytes.back());
  // For unlisted bytes 81 40 the result is U+FFFD and then "@", while for 81 80 it is U+FFFD
  // alone.
  return last < 0x80 ? R + bytes.back() : R;
}

// Decodes the bytes of each pointer from 0 up to but not including pointers, each as an input of
// its own, so no decoder state carries over from one pointer to the next. bytes_of must be the
// inverse of the decoder's pointer formula. Pointers for which skip returns true are left out, and
// an empty skip leaves out none.
void walk(Encoding e, const IndexFile& want, std::uint32_t pointers,
          const std::function<std::string(std::uint32_t)>& bytes_of,
          const std::function<bool(std::uint32_t)>& skip = nullptr) {
  int mismatches = 0;
  for (std::uint32_t p = 0; p < pointers; ++p) {
    if (skip && skip(p)) continue;
    const std::string bytes = bytes_of(p);
    const std::string got = encoding::decode(bytes, e);
    const std::string expected = expected_text(want, p, bytes);
    if (got != expected && ++mismatches <= 10) {
      ADD_FAILURE() << encoding::name(e) << " pointer " << p << " bytes " << hex(bytes) << ": got "
                    << hex(got) << ", want " << hex(expected);
    }
  }
  EXPECT_EQ(mismatches, 0) << encoding::name(e);
}

// Kept apart from IndexCase because two encodings can share one index: iso-8859-8 is walked for
// both ISO-8859-8 and ISO-8859-8-I.
struct SingleByteCase {
  const char* file;
  Encoding encoding;
};

TEST(DecoderWalk, SingleByteEncodings) {
  ASSERT_TRUE(have_data()) << "index files absent from " << kIndexDir;
  const SingleByteCase cases[] = {
      {"ibm866", Encoding::ibm866},
      {"iso-8859-2", Encoding::iso_8859_2},
      {"iso-8859-3", Encoding::iso_8859_3},
      {"iso-8859-4", Encoding::iso_8859_4},
      {"iso-8859-5", Encoding::iso_8859_5},
      {"iso-8859-6", Encoding::iso_8859_6},
      {"iso-8859-7", Encoding::iso_8859_7},
      {"iso-8859-8", Encoding::iso_8859_8},
      {"iso-8859-8", Encoding::iso_8859_8_i},
      {"iso-8859-10", Encoding::iso_8859_10},
      {"iso-8859-13", Encoding::iso_8859_13},
      {"iso-8859-14", Encoding::iso_8859_14},
      {"iso-8859-15", Encoding::iso_8859_15},
      {"iso-8859-16", Encoding::iso_8859_16},
      {"koi8-r", Encoding::koi8_r},
      {"koi8-u", Encoding::koi8_u},
      {"macintosh", Encoding::macintosh},
      {"windows-874", Encoding::windows_874},
      {"windows-1250", Encoding::windows_1250},
      {"windows-1251", Encoding::windows_1251},
      {"windows-1252", Encoding::windows_1252},
      {"windows-1253", Encoding::windows_1253},
      {"windows-1254", Encoding::windows_1254},
      {"windows-1255", Encoding::windows_1255},
      {"windows-1256", Encoding::windows_1256},
      {"windows-1257", Encoding::windows_1257},
      {"windows-1258", Encoding::windows_1258},
      {"x-mac-cyrillic", Encoding::x_mac_cyrillic},
  };
  for (const auto& c : cases) {
    // The 128 pointers are the bytes 0x80 to 0xFF in order, so pointer 5 is byte 0x85. The lower
    // half is ASCII and has no pointers.
    walk(c.encoding, load_index(c.file), 128,
         [](std::uint32_t p) { return std::string(1, static_cast<char>(0x80 + p)); });
  }
}

TEST(DecoderWalk, Gb18030AndGbkTwoBytePointers) {
  ASSERT_TRUE(have_data()) << "index files absent from " << kIndexDir;
  const IndexFile want = load_index("gb18030");
  const auto bytes_of = [](std::uint32_t p) {
    // Each lead byte covers 190 trail bytes, 0x40 to 0x7E and 0x80 to 0xFE. The larger offset from
    // 0x3F on steps over 0x7F: pointer 253 is 190 + 63, so it becomes 82 80.
    const std::uint32_t t = p % 190;
    return std::string{static_cast<char>(p / 190 + 0x81), static_cast<char>(t < 0x3F ? t + 0x40 : t + 0x41)};
  };
  // 126 lead bytes, 0x81 to 0xFE, times 190 trail bytes. Both encodings must read these pairs
  // alike, so they share one index and one byte formula.
  walk(Encoding::gb18030, want, 126 * 190, bytes_of);
  walk(Encoding::gbk, want, 126 * 190, bytes_of);
}

TEST(DecoderWalk, Gb18030FourByteRangeStarts) {
  ASSERT_TRUE(have_data()) << "index files absent from " << kIndexDir;
  for (const auto& [pointer, cp] : load_index("gb18030-ranges")) {
    // The pointer is split into digits of base 10, 126 and 10 below the lead byte, so one lead
    // step is worth 10 * 126 * 10 = 12600. Pointer 189000 is 15 * 12600 with no remainder, which
    // gives 90 30 81 30.
    const std::string bytes{
        static_cast<char>(pointer / 12600 + 0x81), static_cast<char>(pointer / 1260 % 10 + 0x30),
        static_cast<char>(pointer / 10 % 126 + 0x81), static_cast<char>(pointer % 10 + 0x30)};
    EXPECT_EQ(hex(encoding::decode(bytes, Encoding::gb18030)), hex(utf8(cp))) << "pointer " << pointer;
  }
}

TEST(DecoderWalk, Big5) {
  ASSERT_TRUE(have_data()) << "index files absent from " << kIndexDir;
  walk(
      Encoding::big5, load_index("big5"), 126 * 157,
      [](std::uint32_t p) {
        // 157 trail bytes follow each lead: 0x40 to 0x7E, then 0xA1 to 0xFE. From 0x3F on, the
        // offset 0x62 jumps the gap, since 0x3F + 0x62 = 0xA1. Pointer 1133 is 7 * 157 + 34 and
        // becomes 88 62.
        const std::uint32_t t = p % 157;
        return std::string{static_cast<char>(p / 157 + 0x81),
                           static_cast<char>(t < 0x3F ? t + 0x40 : t + 0x62)};
      },
      // These four decode to two code points each (see the decoder tests).
      [](std::uint32_t p) { return p == 1133 || p == 1135 || p == 1164 || p == 1166; });
}

TEST(DecoderWalk, EucJpBothIndexes) {
  ASSERT_TRUE(have_data()) << "index files absent from " << kIndexDir;
  // Both bytes run from 0xA1 to 0xFE, so pointer 94 is A2 A1. No trail byte is ASCII, and an
  // unlisted pointer gives a lone U+FFFD.
  walk(Encoding::euc_jp, load_index("jis0208"), 94 * 94, [](std::uint32_t p) {
    return std::string{static_cast<char>(p / 94 + 0xA1), static_cast<char>(p % 94 + 0xA1)};
  });
  // The prefix 0x8F makes the decoder look up the next two bytes in jis0212 instead of jis0208.
  walk(Encoding::euc_jp, load_index("jis0212"), 94 * 94, [](std::uint32_t p) {
    return std::string{'\x8F', static_cast<char>(p / 94 + 0xA1), static_cast<char>(p % 94 + 0xA1)};
  });
}

TEST(DecoderWalk, Iso2022JpJis0208) {
  ASSERT_TRUE(have_data()) << "index files absent from " << kIndexDir;
  const IndexFile want = load_index("jis0208");
  int mismatches = 0;
  for (std::uint32_t p = 0; p < 94 * 94; ++p) {
    // Each input starts in the decoder's initial state, so the escape sequence must come first to
    // select the two-byte set. The bytes run from 0x21 to 0x7E, and pointer 95 is 22 22.
    const std::string bytes =
        std::string("\x1B$B") + static_cast<char>(p / 94 + 0x21) + static_cast<char>(p % 94 + 0x21);
    const auto it = want.find(p);
    // walk() does not fit here: the last byte is always ASCII, but in this state an unlisted pair
    // gives U+FFFD alone and the byte is not read again.
    const std::string expected = it == want.end() ? R : utf8(it->second);
    if (encoding::decode(bytes, Encoding::iso_2022_jp) != expected && ++mismatches <= 10) {
      ADD_FAILURE() << "pointer " << p;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(DecoderWalk, ShiftJis) {
  ASSERT_TRUE(have_data()) << "index files absent from " << kIndexDir;
  // Not const, because the user-defined range is written over the loaded index before the walk. It
  // ends at 0xE000 + 1879, which is U+E757.
  IndexFile want = load_index("jis0208");
  // EUDC: pointers 8836-10715 are U+E000 onwards whatever the index says.
  for (std::uint32_t p = 8836; p <= 10715; ++p) want[p] = 0xE000 + (p - 8836);
  walk(Encoding::shift_jis, want, 60 * 188, [](std::uint32_t p) {
    // Lead bytes run from 0x81 to 0x9F and from 0xE0 to 0xFC, so the offset changes after 31
    // leads: pointer 31 * 188 = 5828 becomes E0 40. Trail bytes skip 0x7F in the same way as in
    // the gb18030 walk.
    const std::uint32_t lead = p / 188;
    const std::uint32_t t = p % 188;
    return std::string{static_cast<char>(lead < 0x1F ? lead + 0x81 : lead + 0xC1),
                       static_cast<char>(t < 0x3F ? t + 0x40 : t + 0x41)};
  });
}

TEST(DecoderWalk, EucKr) {
  ASSERT_TRUE(have_data()) << "index files absent from " << kIndexDir;
  // The trail bytes 0x41 to 0xFE are taken without a gap, so 0x7F and other values that no listed
  // pointer need use are tried too. If pointer 26 is unlisted, its bytes 81 5B must give U+FFFD
  // and then "[".
  walk(Encoding::euc_kr, load_index("euc-kr"), 126 * 190, [](std::uint32_t p) {
    return std::string{static_cast<char>(p / 190 + 0x81), static_cast<char>(p % 190 + 0x41)};
  });
}

}  // namespace

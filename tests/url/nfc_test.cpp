// NFC: the conformance file of Unicode 16.0.0 (tests/data/unicode-normalization), the
// code points that Unicode 17.0.0 added to normalization, and the quick check
// against the full steps.
#include "url/internal/nfc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "files.h"
#include "url/internal/nfc_table.h"

namespace {

using url::nfc::QuickCheck;

// "0044 0307" to its code points.
std::u32string code_points(const std::string& field) {
  std::u32string out;
  std::istringstream in(field);
  std::string hex;
  while (in >> hex) out.push_back(static_cast<char32_t>(std::stoul(hex, nullptr, 16)));
  return out;
}

std::string show(std::u32string_view s) {
  std::string out;
  for (const char32_t c : s) {
    char buf[12];
    std::snprintf(buf, sizeof buf, "%s%04X", out.empty() ? "" : " ", static_cast<unsigned>(c));
    out += buf;
  }
  return out;
}

// One line of the conformance file: source; NFC; NFD; NFKC; NFKD.
struct Line {
  int number;
  int part;
  std::u32string c[5];
};

const std::vector<Line>& conformance_lines() {
  static const std::vector<Line> lines = [] {
    std::vector<Line> out;
    std::ifstream in(test_support::data_dir() / "unicode-normalization/NormalizationTest-16.0.0.txt");
    std::string text;
    int number = 0, part = -1;
    while (std::getline(in, text)) {
      ++number;
      if (text.empty() || text[0] == '#') continue;
      if (text[0] == '@') {
        part = std::stoi(text.substr(5));
        continue;
      }
      Line line{number, part, {}};
      std::istringstream fields(text);
      for (auto& column : line.c) {
        std::string field;
        std::getline(fields, field, ';');
        column = code_points(field);
      }
      out.push_back(std::move(line));
    }
    return out;
  }();
  return lines;
}

// Every way of asking for the NFC of `s`, against `nfc`.
void expect_nfc(int line, const char* column, const std::u32string& s, const std::u32string& nfc,
                int& failures) {
  std::u32string in_place = s;
  url::nfc::to_nfc(in_place);
  const std::u32string full = url::nfc::normalize(s);
  const bool is = url::nfc::is_nfc(s);
  if (full == nfc && in_place == nfc && is == (s == nfc)) return;
  if (++failures <= 10)
    ADD_FAILURE() << "line " << line << ", " << column << " " << show(s) << ": normalize gave " << show(full)
                  << ", to_nfc " << show(in_place) << ", is_nfc " << is << "; NFC is " << show(nfc);
}

// NormalizationTest.txt: c2 == toNFC(c1) == toNFC(c2) == toNFC(c3) and
// c4 == toNFC(c4) == toNFC(c5). NFC is stable across versions, so the file of
// Unicode 16.0.0 holds for the data of 17.0.0.
TEST(Nfc, ConformanceFileInvariants) {
  const auto& lines = conformance_lines();
  ASSERT_GT(lines.size(), 19000u);
  int failures = 0;
  for (const Line& l : lines) {
    expect_nfc(l.number, "c1", l.c[0], l.c[1], failures);
    expect_nfc(l.number, "c2", l.c[1], l.c[1], failures);
    expect_nfc(l.number, "c3", l.c[2], l.c[1], failures);
    expect_nfc(l.number, "c4", l.c[3], l.c[3], failures);
    expect_nfc(l.number, "c5", l.c[4], l.c[3], failures);
  }
  EXPECT_EQ(failures, 0);
}

// Part 1 lists every code point with a decomposition; each other code point is
// its own NFC. Unicode 17.0.0 added no decomposition, so that holds for all of
// them.
TEST(Nfc, CodePointsOutsidePart1AreTheirOwnNfc) {
  std::set<char32_t> part1;
  for (const Line& l : conformance_lines())
    if (l.part == 1) part1.insert(l.c[0].at(0));
  ASSERT_GT(part1.size(), 13000u);
  int failures = 0;
  for (char32_t c = 0; c <= 0x10ffff; ++c) {
    if ((c >= 0xd800 && c <= 0xdfff) || part1.count(c)) continue;
    expect_nfc(0, "code point", std::u32string(1, c), std::u32string(1, c), failures);
  }
  EXPECT_EQ(failures, 0);
}

// The combining marks of Unicode 17.0.0 (not in the conformance file of
// 16.0.0) reorder and block as their classes say; the expected forms are
// those of ICU 78 (Unicode 17.0).
TEST(Nfc, CombiningMarksOfUnicode17) {
  struct Case {
    const char* what;
    std::u32string input, nfc;
  };
  const Case cases[] = {
      {"U+1AEB (class 234) after U+0301 (230)", U"a\u1aeb\u0301", U"\u00e1\u1aeb"},
      {"U+1AEB already after U+0301", U"a\u0301\u1aeb", U"\u00e1\u1aeb"},
      {"U+1ADD (class 220) before U+0301", U"a\u1add\u0301", U"\u00e1\u1add"},
      {"U+1AE6 (220) blocks U+0323 (220), not U+0302 (230)", U"a\u1ae6\u0323\u0302", U"\u00e2\u1ae6\u0323"},
      {"U+1AD0 (230) does not block U+0327 (202)", U"e\u1ad0\u0327", U"\u0229\u1ad0"},
      {"U+1E6E3 (230) blocks U+0301 (230) once ordered", U"a\U0001e6e3\u0316\u0301",
       U"a\u0316\U0001e6e3\u0301"},
      {"U+10EFA (220) after a starter that does not compose", U"\U00010efa\u0316", U"\U00010efa\u0316"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.what);
    EXPECT_EQ(show(url::nfc::normalize(tc.input)), show(tc.nfc));
    EXPECT_EQ(url::nfc::is_nfc(tc.input), tc.input == tc.nfc);
  }
}

// Starters that compose with the starter before them: Hangul jamo, and the
// vowel signs of Kirat Rai, Gurung Khema and Tulu-Tigalari (Unicode 16.0.0).
// A composite whose decomposition starts with such a starter needs the full
// steps too (U+16D67 U+16D68 is U+16D67 U+16D67 U+16D67, which composes to
// U+16D68 U+16D67).
TEST(Nfc, StartersComposingWithTheOneBefore) {
  struct Case {
    std::u32string input, nfc;
  };
  const Case cases[] = {
      {U"\u1100\u1161", U"\uac00"},
      {U"\u1100\u1161\u11a8", U"\uac01"},
      {U"\uac00\u11a8", U"\uac01"},
      {U"\uac01\u11a8", U"\uac01\u11a8"},              // an LVT syllable takes no further T
      {U"\u1100\u0301\u1161", U"\u1100\u0301\u1161"},  // a mark between blocks the vowel
      {U"\U00016d67\U00016d67", U"\U00016d68"},
      {U"\U00016d67\U00016d68", U"\U00016d68\U00016d67"},
      {U"\U00016d63\U00016d67", U"\U00016d69"},
      {U"\U0001611e\U0001611e\U0001611f", U"\U00016126"},
      {U"\U000113c2\U000113c2", U"\U000113c5"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(show(tc.input));
    EXPECT_EQ(show(url::nfc::normalize(tc.input)), show(tc.nfc));
    std::u32string s = tc.input;
    url::nfc::to_nfc(s);
    EXPECT_EQ(show(s), show(tc.nfc));
    EXPECT_EQ(url::nfc::is_nfc(tc.input), tc.input == tc.nfc);
  }
}

// From the table: the code points that start a primary composite, and those
// that the quick check passes although they decompose or have a class other
// than 0 (a wrong yes would hide among them).
struct Sets {
  std::vector<char32_t> firsts, yes_but_active, pool;
};

Sets code_point_sets() {
  namespace table = url::nfc::table;
  Sets sets;
  std::set<char32_t> firsts;
  for (const std::uint64_t c : table::compositions) firsts.insert(static_cast<char32_t>(c >> 42));
  firsts.insert({U'\u1100', U'\u1112', U'\uac00', U'\ud788'});  // Hangul L and LV
  sets.firsts.assign(firsts.begin(), firsts.end());
  for (std::size_t i = 0; i < std::size(table::rows); ++i) {
    const char32_t first = table::rows[i][0] & 0x1fffff;
    const char32_t end = i + 1 < std::size(table::rows) ? table::rows[i + 1][0] & 0x1fffff : 0x110000;
    const bool active = (table::rows[i][0] >> 21) != 0 || (table::rows[i][1] >> 16) != 0;
    if (!active) continue;
    for (char32_t c = first; c < end; ++c) {
      sets.pool.push_back(c);
      if (url::nfc::quick_check(std::u32string(1, c)) == QuickCheck::yes) sets.yes_but_active.push_back(c);
    }
  }
  sets.yes_but_active.insert(sets.yes_but_active.end(), {U'\uac00', U'\uac01', U'\ud7a3'});
  sets.pool.insert(sets.pool.end(),
                   {U'a', U'e', U'\u1100', U'\u1161', U'\u11a8', U'\uac00', U'\uac01', U'\u4e00'});
  return sets;
}

// The quick check's yes and no always agree with the full steps: every pair of
// a code point that starts a composite and one the quick check passes but that
// decomposes or has a class, and random runs of the code points that decompose
// or have a class among a few plain ones.
TEST(Nfc, QuickCheckAgreesWithTheFullSteps) {
  const Sets sets = code_point_sets();
  ASSERT_GT(sets.firsts.size(), 300u);
  ASSERT_GT(sets.yes_but_active.size(), 1000u);
  int failures = 0;
  auto check = [&](const std::u32string& s) {
    const QuickCheck q = url::nfc::quick_check(s);
    if (q == QuickCheck::maybe) return;
    const bool nfc = url::nfc::normalize(s) == s;
    if (nfc != (q == QuickCheck::yes) && ++failures <= 10)
      ADD_FAILURE() << show(s) << ": the quick check says " << (q == QuickCheck::yes ? "yes" : "no");
  };
  for (const char32_t a : sets.firsts)
    for (const char32_t b : sets.yes_but_active) check(std::u32string{a, b});
  std::mt19937 rng(17);
  for (int i = 0; i < 200000; ++i) {
    std::u32string s;
    for (std::size_t n = 1 + rng() % 5; n > 0; --n) s.push_back(sets.pool[rng() % sets.pool.size()]);
    check(s);
  }
  EXPECT_EQ(failures, 0);
}

// A long run of marks of alternating classes is ordered in n log n steps and
// keeps each class's marks in their order.
TEST(Nfc, LongRunOfMarksIsOrdered) {
  std::u32string s = U"a";
  for (int i = 0; i < 100000; ++i) s += i % 2 ? U"\u0301" : U"\u0316";
  // Once ordered, the first U+0301 (230) composes with the a: only marks of
  // class 220 stand between.
  const std::u32string expected =
      U"\u00e1" + std::u32string(50000, U'\u0316') + std::u32string(49999, U'\u0301');
  EXPECT_EQ(url::nfc::normalize(s), expected);
}

}  // namespace

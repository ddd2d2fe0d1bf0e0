// Unicode Normalization Form C from the generated table of Unicode 17.0.0
// (url/internal/nfc_table.h), by the steps of The Unicode Standard, Version
// 17.0 (https://www.unicode.org/versions/Unicode17.0.0/), section 3.11
// "Normalization Forms": canonical decomposition (D68), the canonical ordering
// algorithm (D109) and the canonical composition algorithm (D117), with the
// Hangul syllables of section 3.12 by arithmetic.
#include "url/internal/nfc.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <vector>

#include "url/internal/nfc_table.h"

namespace url::nfc {
namespace {

// What the table says of one code point.
struct CodePoint {
  std::uint8_t combining_class;       // the rank of Canonical_Combining_Class: 0 for a starter
  QuickCheck quick_check;             // NFC_Quick_Check
  std::u32string_view decomposition;  // the full canonical decomposition; empty for none
};

constexpr std::uint32_t first_code_point(const std::uint32_t (&row)[2]) { return row[0] & 0x1fffff; }

CodePoint lookup(char32_t c) {
  // The last row whose first code point is at most c.
  const auto* row = std::upper_bound(std::begin(table::rows), std::end(table::rows), c,
                                     [](char32_t v, const auto& r) { return v < first_code_point(r); });
  const std::uint32_t w0 = (*std::prev(row))[0];
  const std::uint32_t w1 = (*std::prev(row))[1];
  return {static_cast<std::uint8_t>((w0 >> 21) & 0x3f),
          static_cast<QuickCheck>((w0 >> 27) & 3),
          {table::pool + (w1 & 0xffff), (w1 >> 16) & 7}};
}

static_assert(std::size(table::rows) > 0 && first_code_point(table::rows[0]) == 0,
              "the table starts at U+0000");
static_assert(static_cast<int>(table::QuickCheck::yes) == static_cast<int>(QuickCheck::yes) &&
                  static_cast<int>(table::QuickCheck::no) == static_cast<int>(QuickCheck::no) &&
                  static_cast<int>(table::QuickCheck::maybe) == static_cast<int>(QuickCheck::maybe),
              "the table's quick check values are ours");

// Below U+0300 every code point is a starter with NFC_Quick_Check=Yes, so
// text of them is in NFC as it stands.
constexpr char32_t first_not_plain = 0x300;
constexpr bool plain_below_first_not_plain() {
  for (const auto& row : table::rows)
    if (first_code_point(row) < first_not_plain && (row[0] >> 21) != 0) return false;
  return true;
}
static_assert(plain_below_first_not_plain(),
              "code points below U+0300 are starters with NFC_Quick_Check=Yes");

// Hangul syllables (section 3.12, "Conjoining Jamo Behavior").
constexpr char32_t s_base = 0xac00, l_base = 0x1100, v_base = 0x1161, t_base = 0x11a7;
constexpr char32_t l_count = 19, v_count = 21, t_count = 28;
constexpr char32_t n_count = v_count * t_count, s_count = l_count * n_count;

bool is_hangul_syllable(char32_t c) { return c >= s_base && c < s_base + s_count; }

// "Hangul Syllable Decomposition": an LV syllable to L V, an LVT one to L V T.
void decompose_hangul(char32_t s, std::u32string& out) {
  const char32_t s_index = s - s_base;
  out.push_back(l_base + s_index / n_count);
  out.push_back(v_base + (s_index % n_count) / t_count);
  if (s_index % t_count != 0) out.push_back(t_base + s_index % t_count);
}

// The primary composite canonically equivalent to <first, second>, if any:
// "Hangul Syllable Composition" for L V and LV T, the table for the others.
std::optional<char32_t> primary_composite(char32_t first, char32_t second) {
  if (first >= l_base && first < l_base + l_count && second >= v_base && second < v_base + v_count)
    return s_base + ((first - l_base) * v_count + (second - v_base)) * t_count;
  if (is_hangul_syllable(first) && (first - s_base) % t_count == 0 && second > t_base &&
      second < t_base + t_count)
    return first + (second - t_base);
  const std::uint64_t key = (static_cast<std::uint64_t>(first) << 21 | second) << 21;
  const auto* at = std::lower_bound(std::begin(table::compositions), std::end(table::compositions), key);
  if (at == std::end(table::compositions) || (*at >> 21) != (key >> 21)) return std::nullopt;
  return static_cast<char32_t>(*at & 0x1fffff);
}

// One code point of the decomposed text with its class.
struct Unit {
  char32_t c;
  std::uint8_t combining_class;
};

}  // namespace

// https://www.unicode.org/reports/tr15/#Detecting_Normalization_Forms
QuickCheck quick_check(std::u32string_view s) {
  std::uint8_t last_class = 0;
  QuickCheck result = QuickCheck::yes;
  for (const char32_t c : s) {
    if (c < first_not_plain) {
      last_class = 0;
      continue;
    }
    const CodePoint cp = lookup(c);
    // Two non-starters out of canonical order.
    if (cp.combining_class != 0 && last_class > cp.combining_class) return QuickCheck::no;
    if (cp.quick_check == QuickCheck::no) return QuickCheck::no;
    if (cp.quick_check == QuickCheck::maybe) result = QuickCheck::maybe;
    last_class = cp.combining_class;
  }
  return result;
}

// https://www.unicode.org/reports/tr15/#Norm_Forms: Normalization Form C is
// the canonical decomposition followed by the canonical composition.
std::u32string normalize(std::u32string_view s) {
  // D68: each code point replaced by its full canonical decomposition (the
  // table holds the mappings applied recursively).
  std::u32string decomposed;
  decomposed.reserve(s.size() + s.size() / 2);
  for (const char32_t c : s) {
    if (c < 0x80) {
      decomposed.push_back(c);  // ASCII decomposes to itself
    } else if (is_hangul_syllable(c)) {
      decompose_hangul(c, decomposed);
    } else {
      const std::u32string_view d = lookup(c).decomposition;
      if (d.empty())
        decomposed.push_back(c);
      else
        decomposed.append(d);
    }
  }
  std::vector<Unit> units;
  units.reserve(decomposed.size());
  for (const char32_t c : decomposed)
    units.push_back({c, c < first_not_plain ? std::uint8_t{0} : lookup(c).combining_class});

  // D109: exchange two adjacent code points A B wherever
  // ccc(A) > ccc(B) > 0, until there is no such pair. That is a stable sort by
  // class of each run of non-starters, done here in n log n steps.
  for (auto run = units.begin(); run != units.end();) {
    if (run->combining_class == 0) {
      ++run;
      continue;
    }
    const auto end = std::find_if(run, units.end(), [](const Unit& u) { return u.combining_class == 0; });
    std::stable_sort(run, end,
                     [](const Unit& a, const Unit& b) { return a.combining_class < b.combining_class; });
    run = end;
  }

  // D117: for each code point C after the first, from left to right:
  std::u32string out;
  out.reserve(units.size());
  std::size_t starter = std::u32string::npos;  // where the last starter L is in `out`
  bool between = false;                        // whether code points stand between L and C
  std::uint8_t highest_between = 0;            // the highest class among them
  for (const Unit& u : units) {
    if (starter != std::u32string::npos) {
      // R1. L is the last starter before C. C is blocked from L when some B
      // between them has class 0 or a class of at least C's (the code points
      // between are all non-starters: a starter that stays becomes L).
      const bool blocked = between && highest_between >= u.combining_class;
      // R2. If C is not blocked from L and a primary composite P is
      // canonically equivalent to <L, C>, L becomes P and C goes.
      if (!blocked) {
        if (const auto p = primary_composite(out[starter], u.c)) {
          out[starter] = *p;
          continue;
        }
      }
    }
    if (u.combining_class == 0) {
      starter = out.size();
      between = false;
      highest_between = 0;
    } else {
      between = true;
      highest_between = std::max(highest_between, u.combining_class);
    }
    out.push_back(u.c);
  }
  return out;
}

void to_nfc(std::u32string& s) {
  if (quick_check(s) != QuickCheck::yes) s = normalize(s);
}

bool is_nfc(std::u32string_view s) {
  switch (quick_check(s)) {
    case QuickCheck::yes:
      return true;
    case QuickCheck::no:
      return false;
    case QuickCheck::maybe:
      break;
  }
  return normalize(s) == s;
}

}  // namespace url::nfc

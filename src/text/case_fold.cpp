/*
 * Folds case, normalizes white space and finds whole-word phrases in UTF-8 text. Both case_fold
 * and matching_form walk the input one scalar at a time, decoding with next_scalar and writing
 * through append_folded, which looks up the generated folding table. contains_phrase does no
 * folding itself: it searches bytes, then decodes the scalars on either side of a hit, so both
 * arguments must already have been through matching_form.
 */
#include "text/case_fold.h"

#include <algorithm>

#include "text/internal/unicode_tables.h"

namespace text {

namespace {

constexpr char32_t replacement = 0xFFFD;

// The scalar at `at` and the bytes it takes; a byte that starts no well-formed
// UTF-8 sequence is U+FFFD of one byte.
char32_t next_scalar(std::string_view s, std::size_t at, std::size_t& length) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[at + i]); };
  const unsigned char lead = byte(0);
  length = 1;
  if (lead < 0x80) return lead;
  std::size_t n = 0;
  char32_t c = 0;
  char32_t min = 0;
  // C0 and C1 could only begin overlong forms and F5 upwards would pass U+10FFFF, so they fall to
  // the last branch with the stray continuation bytes.
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2, c = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3, c = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4, c = lead & 0x07, min = 0x10000;
  } else {
    return replacement;
  }
  // `at` must be below s.size(), or this unsigned subtraction wraps.
  if (s.size() - at < n) return replacement;
  for (std::size_t i = 1; i < n; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return replacement;
    c = c << 6 | (byte(i) & 0x3F);
  }
  // `min` catches overlong forms: E0 80 80 has the right shape but decodes to 0, below 0x800.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return replacement;
  // Set only on success; every failure above leaves 1, so the caller resumes at the very next
  // byte.
  length = n;
  return c;
}

// The scalar that ends just before `end` (a scalar boundary of valid UTF-8).
char32_t previous_scalar(std::string_view s, std::size_t end) {
  // `end` must be above 0, or this wraps.
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  std::size_t length = 0;
  return next_scalar(s, start, length);
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void append_folded(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 0x20 : c);
    return;
  }
  const auto& table = internal::case_folding;
  const auto* found = std::lower_bound(table.begin(), table.end(), c,
                                       [](const internal::Fold& f, char32_t key) { return f.from < key; });
  if (found == table.end() || found->from != c) {
    append_utf8(out, c);
    return;
  }
  // Zero entries are unused slots. No real target is lost, since U+0000 itself takes the ASCII
  // path above.
  for (char32_t to : found->to)
    if (to != 0) append_utf8(out, to);
}

}  // namespace

std::string case_fold(std::string_view text) {
  std::string out;
  // Only a first guess: the result can outgrow it, as one malformed byte becomes the three of
  // U+FFFD.
  out.reserve(text.size());
  for (std::size_t at = 0, length = 0; at < text.size(); at += length)
    append_folded(out, next_scalar(text, at, length));
  return out;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_word_scalar(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
  const auto& table = internal::word_scalars;
  // Finds the first range starting after `c`; the one before it is the only candidate, which holds
  // only while the ranges are sorted and disjoint.
  const auto* found =
      std::upper_bound(table.begin(), table.end(), c,
                       [](char32_t key, const internal::ScalarRange& r) { return key < r.first; });
  return found != table.begin() && c <= std::prev(found)->last;
}

std::string matching_form(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool space = false;
  for (std::size_t at = 0, length = 0; at < text.size(); at += length) {
    const char32_t c = next_scalar(text, at, length);
    if (is_white_space(c)) {
      // The space is only noted here and written before the next scalar, so leading and trailing
      // runs vanish: " A \t b " gives "a b".
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    append_folded(out, c);
  }
  return out;
}

bool contains_phrase(std::string_view text, std::string_view phrase) {
  // The decoding below reads the first and last bytes of the phrase, so it needs at least one.
  if (phrase.empty()) return false;
  std::size_t length = 0;
  const bool word_start = is_word_scalar(next_scalar(phrase, 0, length));
  const bool word_end = is_word_scalar(previous_scalar(phrase, phrase.size()));
  // UTF-8 is self-synchronizing: a match of a whole phrase begins and ends on
  // scalar boundaries of the text.
  for (std::size_t at = text.find(phrase); at != std::string_view::npos; at = text.find(phrase, at + 1)) {
    const std::size_t end = at + phrase.size();
    if (word_start && at > 0 && is_word_scalar(previous_scalar(text, at))) continue;
    // For "cat" in "category cat", the hit at 0 is followed by "e" and skipped; the search resumes
    // one byte on and accepts the hit at 9.
    if (word_end && end < text.size() && is_word_scalar(next_scalar(text, end, length))) continue;
    return true;
  }
  return false;
}

}  // namespace text

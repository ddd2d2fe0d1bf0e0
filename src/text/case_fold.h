#pragma once
// Texts compared the way a person reads them: Unicode full case folding and
// phrases matched as whole words, from the Unicode 17.0.0 tables that
// tools/text/gen_text_tables.mjs generates (internal/unicode_tables.h).
#include <string>
#include <string_view>

namespace text {

// The full case folding of `text` (CaseFolding.txt, statuses C and F): texts
// that differ only in case fold to the same text ("Straße" and "STRASSE" both
// give "strasse", "ΣΊΣΥΦΟΣ" and "σίσυφος" both "σίσυφοσ"). Bytes that are not
// UTF-8 become U+FFFD.
[[nodiscard]] std::string case_fold(std::string_view text);

// Unicode's White_Space.
[[nodiscard]] bool is_white_space(char32_t c);

// Whether `c` continues a word (Word_Break ALetter, Hebrew_Letter, Numeric,
// ExtendNumLet, Extend, Format or ZWJ): letters and digits of the scripts
// written with spaces, their combining marks, "_". Han, Hiragana, Katakana,
// Thai and the other scripts written without spaces are not: each of their
// scalars stands alone.
[[nodiscard]] bool is_word_scalar(char32_t c);

// `text` as contains_phrase compares it: case-folded, each run of white space
// one space, none at either end.
[[nodiscard]] std::string matching_form(std::string_view text);

// Whether `phrase` occurs in `text` (both in matching_form) as whole words:
// where the phrase begins with a word scalar, the text has none just before
// it, and where it ends with one, none just after it. So "cat" is found in
// "The Cat, Vol. 2" but not in "Category"; "vol. 2" in "the cat, vol. 2".
// An empty phrase is never found.
[[nodiscard]] bool contains_phrase(std::string_view text, std::string_view phrase);

}  // namespace text

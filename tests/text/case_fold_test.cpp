#include "text/case_fold.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CaseFold, FoldsByTheFullMappings) {
  struct Case {
    const char* name;
    std::string text, folded;
  } const cases[] = {
      {"ascii", "Chapter 12: The END", "chapter 12: the end"},
      {"sharp_s_expands", "Straße", "strasse"},
      {"capital_sharp_s", "\u1E9E", "ss"},
      {"dotted_capital_i_keeps_its_dot", "\u0130stanbul", "i\u0307stanbul"},
      {"final_sigma_like_any_sigma",
       "\u03A3\u038A\u03A3\u03A5\u03A6\u039F\u03A3 \u03C3\u03AF\u03C3\u03C5\u03C6\u03BF\u03C2",
       "\u03C3\u03AF\u03C3\u03C5\u03C6\u03BF\u03C3 \u03C3\u03AF\u03C3\u03C5\u03C6\u03BF\u03C3"},
      {"ligature_expands", "\uFB01nal", "final"},
      {"kelvin_sign", "\u212A", "k"},
      {"cherokee_small_folds_to_capital", "\uAB70", "\u13A0"},
      {"cyrillic", "\u0422\u041E\u041C 2", "\u0442\u043E\u043C 2"},
      {"fullwidth_latin", "\uFF21\uFF22", "\uFF41\uFF42"},
      {"han_unchanged", "\u7B2C5\u8A71", "\u7B2C5\u8A71"},
      {"invalid_bytes_become_replacement", "a\xFF\xC3", "a\uFFFD\uFFFD"},
      {"surrogate_bytes_become_replacement", "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::case_fold(c.text), c.folded) << c.name;
}

TEST(CaseFold, MatchingFormFoldsAndCollapsesWhiteSpace) {
  EXPECT_EQ(text::matching_form("  Light \u00A0 NOVEL\t\n"), "light novel");
  EXPECT_EQ(text::matching_form("\u3000"), "");
  EXPECT_EQ(text::matching_form("One\u2028Two"), "one two");
}

TEST(CaseFold, WordScalars) {
  for (char32_t c :
       {U'a', U'Z', U'7', U'_', U'\u00E9', U'\u0301', U'\u0436', U'\u05D0', U'\uAC00', U'\u0661'})
    EXPECT_TRUE(text::is_word_scalar(c)) << std::hex << static_cast<unsigned>(c);
  for (char32_t c :
       {U' ', U'.', U'-', U'#', U'\u3001', U'\u7B2C', U'\u3042', U'\u30B9', U'\u0E01', U'\U0001F600'})
    EXPECT_FALSE(text::is_word_scalar(c)) << std::hex << static_cast<unsigned>(c);
}

// Phrases are found as whole words, in texts written with spaces and without.
TEST(CaseFold, PhrasesMatchWholeWords) {
  struct Case {
    const char* name;
    std::string text, phrase;
    bool found;
  } const cases[] = {
      {"word", "The Cat, Vol. 2", "cat", true},
      {"not_inside_a_word", "Category 5", "cat", false},
      {"not_at_a_word_end", "Bobcat", "cat", false},
      {"phrase_with_punctuation", "The Cat, Vol. 2", "vol. 2", true},
      {"digit_continues_a_number", "Vol. 21", "vol. 2", false},
      {"later_occurrence", "Cats and cat", "cat", true},
      {"case_folded", "STRASSE", "stra\u00DFe", true},
      {"phrase_across_collapsed_space", "light \u00A0novel", "light novel", true},
      {"combining_mark_continues_the_word", "cafe\u0301", "cafe", false},
      {"precomposed_differs_from_decomposed", "caf\u00E9", "cafe\u0301", false},
      {"han_needs_no_spaces", "\u7121\u8077\u8EE2\u751F \u7B2C5\u8A71", "\u8EE2\u751F", true},
      {"katakana_needs_no_spaces", "\u30B9\u30FC\u30D1\u30FC", "\u30B9", true},
      {"thai_needs_no_spaces", "\u0E20\u0E32\u0E29\u0E32\u0E44\u0E17\u0E22", "\u0E44\u0E17\u0E22", true},
      {"punctuation_edge_needs_no_boundary", "Issue#1", "#1", true},
      {"empty_phrase", "anything", "", false},
      {"empty_text", "", "cat", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(text::contains_phrase(text::matching_form(c.text), text::matching_form(c.phrase)), c.found)
        << c.name;
}

}  // namespace

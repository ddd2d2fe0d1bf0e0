/*
 * Runs a table of titles through `lemmy::fit_title` and compares each result with the title to be
 * sent, mostly around the limit of 200 characters.
 */
#include "lemmy/title.h"

#include <gtest/gtest.h>

namespace {

// Titles Lemmy would refuse are made acceptable; any other goes unchanged.
TEST(FitTitle, CutsLongTitlesAndReplacesLineFeeds) {
  const std::string a199(199, 'a'), a200(200, 'a');
  // At 3 bytes a character, 199 * 3 bytes in the table below end exactly between two characters.
  const std::string kana200 = [] {
    std::string t;
    for (int i = 0; i < 200; ++i) t += "\u3042";  // 3 bytes each
    return t;
  }();
  // A cut title has 199 characters and the ellipsis, 200 in all. In the emoji case 198 letters and
  // three emoji make 201, so one emoji stays.
  struct Case {
    const char* name;
    std::string title, sent;
  } const cases[] = {
      {"short", "Chapter 12", "Chapter 12"},
      {"tabs_and_controls_kept", "A\tB\x01C", "A\tB\x01C"},
      {"line_feed_becomes_space", "Part 1\nThe Return", "Part 1 The Return"},
      {"carriage_return_kept", "A\rB", "A\rB"},
      {"exactly_200", a200, a200},
      {"200_with_white_space_around", "  " + a200 + "\u3000", "  " + a200 + "\u3000"},
      {"201_cut_to_199_and_ellipsis", a200 + "b", a199 + "\u2026"},
      {"cut_counts_scalars_not_bytes", kana200 + "\u3044", kana200.substr(0, 199 * 3) + "\u2026"},
      {"cut_drops_leading_white_space", "\u00a0 " + a200 + "b", a199 + "\u2026"},
      {"emoji_kept_whole", std::string(198, 'a') + "\U0001F600\U0001F600\U0001F600",
       std::string(198, 'a') + "\U0001F600\u2026"},
  };
  for (const Case& c : cases) EXPECT_EQ(lemmy::fit_title(c.title), c.sent) << c.name;
}

}  // namespace

#include "driver/console.h"

#include <gtest/gtest.h>

namespace {

struct VisibleCase {
  const char* name;
  std::string text;
  std::string shown;
};

class Visible : public testing::TestWithParam<VisibleCase> {};

TEST_P(Visible, EscapesControlsOnly) { EXPECT_EQ(visible(GetParam().text), GetParam().shown); }

INSTANTIATE_TEST_SUITE_P(
    Cases, Visible,
    testing::Values(VisibleCase{"plain", "Chapter 12 \"Finale\" \\ 100%", "Chapter 12 \"Finale\" \\ 100%"},
                    VisibleCase{"c0_bounds", std::string("\x00\x01\x1f\x20", 4), "\\x00\\x01\\x1f "},
                    VisibleCase{"line_feed_tab_escape", "a\nb\tc\x1b[2J", "a\\x0ab\\x09c\\x1b[2J"},
                    VisibleCase{"del", "x\x7fy", "x\\x7fy"},
                    // U+0080..U+009F are two bytes, C2 80..C2 9F; shown as their code point.
                    VisibleCase{"c1_bounds", "\xc2\x80\xc2\x9b\xc2\x9f", "\\x80\\x9b\\x9f"},
                    // U+00A0 and other non-ASCII letters stay as they are.
                    VisibleCase{"non_ascii_kept", "\xc2\xa0\xc3\xa9\xe2\x80\x94\xf0\x9f\x98\x80",
                                "\xc2\xa0\xc3\xa9\xe2\x80\x94\xf0\x9f\x98\x80"},
                    VisibleCase{"c2_prefix_of_other_chars", "\xc2\xa9\xc2\xbf", "\xc2\xa9\xc2\xbf"},
                    VisibleCase{"empty", "", ""}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace

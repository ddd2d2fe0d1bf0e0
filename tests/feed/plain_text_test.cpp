// Plain text from feed markup: HTML to text by the tokenizer's rules,
// character references against the full named list, white space, and the
// title an entry without one takes.
#include "feed/plain_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "encoding/utf8.h"
#include "feed/internal/html_entities.h"
#include "feed/internal/text_scan.h"

namespace {

struct Case {
  std::string label;
  // May hold malformed UTF-8, so tests must check it before passing it on as known to be valid.
  std::string in;
  std::string out;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as the
// type. Without it a failing case would be printed as raw bytes of the struct.
void PrintTo(const Case& row, std::ostream* os) { *os << row.label; }

// Works for any parameter type with a label member, so the suites in this file can share it.
template <class T>
std::string label_of(const testing::TestParamInfo<T>& p) {
  return p.param.label;
}

class HtmlToText : public testing::TestWithParam<Case> {};

// Text known to be valid UTF-8 takes a faster scan, to the same result.
TEST_P(HtmlToText, ShowsWhatABrowserShows) {
  EXPECT_EQ(feed::html_to_text(GetParam().in), GetParam().out);
  // The second argument is a promise by the caller that the text is valid UTF-8, so the faster
  // scan is tried only on rows that keep it.
  if (encoding::is_valid_utf8(GetParam().in)) {
    EXPECT_EQ(feed::html_to_text(GetParam().in, true), GetParam().out);
  }
}

// Some literals are split because a hex escape takes in all hex digits that follow: joined up,
// "\xA9" and "2024" would be read as one oversized escape. Tags such as b and i join the text
// around them, while p, br and li separate words. A legacy name matches as a prefix, so "&notit;"
// gives the not sign followed by "it;".
INSTANTIATE_TEST_SUITE_P(
    Fragments, HtmlToText,
    testing::Values(
        Case{"PlainText", "Chapter 12", "Chapter 12"},
        Case{"InlineTagsJoinWords", "H<b>e</b>llo <i class=\"x\">world</i>", "Hello world"},
        Case{"BlockTagsSeparateWords", "<p>One</p><p>Two</p>Three<br>Four<br/>Five<li>Six",
             "One Two Three Four Five Six"},
        Case{"QuotedGreaterThanInAttribute", "<a title=\"a > b\" href='x>y'>link</a> text", "link text"},
        Case{"ScriptAndStyleContentsDropped",
             "a<script>if (x < 1) alert('</p>')</script>b<STYLE>p{}</style >c", "abc"},
        Case{"CommentsDropped", "a<!-- <b>hidden</b> -->b<!-->c<!--->d", "abcd"},
        Case{"BogusCommentsDropped", "a<!DOCTYPE html>b<?php x ?>c</>d<![CDATA[e]]>f", "abcdf"},
        Case{"LessThanThatStartsNoTagIsText", "1 < 2, x<3 and a <- b", "1 < 2, x<3 and a <- b"},
        Case{"UnclosedTagAtTheEndIsDropped", "text <a href=\"x", "text"},
        Case{"NamedReferences", "&mdash;&amp;&lt;&gt;&quot;&apos;&hellip;&NotNestedGreaterGreater;",
             "\xE2\x80\x94&<>\"'\xE2\x80\xA6\xE2\xAA\xA2\xCC\xB8"},
        Case{"LegacyNamesNeedNoSemicolon", "&copy2024 &ampx &notit; &eacute",
             "\xC2\xA9"
             "2024 &x \xC2\xAC"
             "it; \xC3\xA9"},
        Case{"UnknownNamesStayText", "&lol9; &xxe; & &; AT&T", "&lol9; &xxe; & &; AT&T"},
        Case{"NumericReferences", "&#65;&#x42;&#X43;&#68 &#x1F600;", "ABCD \xF0\x9F\x98\x80"},
        Case{"NumericReferenceReplacements", "&#0;&#x110000;&#xD800;&#x80;&#x99;&#150;",
             "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xE2\x82\xAC\xE2\x84\xA2\xE2\x80\x93"},
        Case{"NumericReferenceWithoutDigitsIsText", "&#; &#x;", "&#; &#x;"},
        Case{"EscapedMarkupDecodedOnceOnly", "&lt;b&gt;bold&lt;/b&gt;", "<b>bold</b>"},
        Case{"WhiteSpaceRunsOneSpaceTrimmed", "  a \t\r\n b&nbsp;&#x2003;c\xE3\x80\x80 ", "a b c"},
        Case{"ControlCharactersAreSpace",
             "a&#1;b\x7f"
             "c&#x81;d\xC2\x9F"
             "e",
             "a b c d e"},
        Case{"MalformedUtf8FromAReference", "x&#xDFFF;y", "x\xEF\xBF\xBDy"}),
    label_of<Case>);

// Text is copied 16 bytes at a time: white space, references, tags and
// characters beyond ASCII give the same wherever they stand in a block, in
// text known to be valid UTF-8 and in text that is not.
TEST(PlainText, TheSameAtEveryOffset) {
  // Forty offsets put each special character at all 16 positions of a block, and also behind one
  // or two full blocks of plain bytes.
  for (std::size_t offset = 0; offset < 40; ++offset) {
    const std::string lead(offset, 'w');
    // With no lead the white space is at the start of the text and is trimmed; after a lead it
    // shrinks to one space.
    const std::string start = offset == 0 ? "" : lead + " ";
    for (const bool valid : {false, true}) {
      EXPECT_EQ(feed::html_to_text(lead + "  a \t\n b&amp;<b>c</b>\xC2\xA0\xC3\xA9  <p>  d  ", valid),
                start + "a b&c \xC3\xA9 d")
          << offset;
      // Markup is not interpreted here, so "&amp;" must come out unchanged, unlike in the call
      // above.
      EXPECT_EQ(feed::collapse_white_space(lead + "  a \t\n b&amp;\xE2\x80\x83\xE2\x80\x94  d  ", valid),
                start + "a b&amp; \xE2\x80\x94 d")
          << offset;
    }
  }
}

class CollapseWhiteSpace : public testing::TestWithParam<Case> {};

// Invalid bytes are replaced rather than dropped: "a\xFF b" gains U+FFFD after the a. That row is
// not valid UTF-8, so it skips the second call.
TEST_P(CollapseWhiteSpace, LeavesMarkupAlone) {
  EXPECT_EQ(feed::collapse_white_space(GetParam().in), GetParam().out);
  if (encoding::is_valid_utf8(GetParam().in)) {
    EXPECT_EQ(feed::collapse_white_space(GetParam().in, true), GetParam().out);
  }
}

INSTANTIATE_TEST_SUITE_P(Texts, CollapseWhiteSpace,
                         testing::Values(Case{"MarkupIsText", " <b>&amp;</b> ", "<b>&amp;</b>"},
                                         Case{"UnicodeWhiteSpace", "a\xC2\xA0\xE2\x80\xA8 b\xE1\x9A\x80",
                                              "a b"},
                                         Case{"OnlySpace", " \n\t ", ""},
                                         Case{"InvalidUtf8Replaced", "a\xFF b", "a\xEF\xBF\xBD b"}),
                         label_of<Case>);

TEST(HtmlEntities, TheTableIsTheWholeSortedList) {
  const auto& rows = feed::html_entities::rows;
  // 2231 is the number of names in the HTML standard's list, so a lost or added row is noticed.
  EXPECT_EQ(std::size(rows), 2231u);
  // Names are compared with the semicolon included, which places a legacy name directly before its
  // own form with ";".
  EXPECT_TRUE(std::is_sorted(std::begin(rows), std::end(rows),
                             [](const auto& a, const auto& b) { return a.name < b.name; }));
  // 106 legacy names come with and without ";".
  EXPECT_EQ(
      std::count_if(std::begin(rows), std::end(rows), [](const auto& r) { return !r.name.ends_with(";"); }),
      106);
}

struct Cut {
  std::string label;
  std::string text;
  // Counted in Unicode scalar values, not bytes, and it includes the ellipsis when one is added.
  std::size_t limit;
  std::string out;
};
void PrintTo(const Cut& row, std::ostream* os) { *os << row.label; }

class CutAtWord : public testing::TestWithParam<Cut> {};

TEST_P(CutAtWord, EndsAtAWordWithinTheLimit) {
  const Cut& c = GetParam();
  const std::string out = feed::cut_at_word(c.text, c.limit);
  EXPECT_EQ(out, c.out);
  // Checked separately from the expected text, so a row whose expected output is itself too long
  // also fails.
  EXPECT_LE(feed::scalar_count(out), c.limit);
}

// A cut reserves one character for the ellipsis. "one two three" has 13 characters and passes
// whole at limit 13; at 12 only 11 remain for text, "three" does not fit and the result is "one
// two…". At limit 9 the 8 remaining characters end exactly after a space, so "two" is kept. A
// single long word has no earlier boundary and is cut inside: limit 5 leaves "abcd…".
INSTANTIATE_TEST_SUITE_P(
    Texts, CutAtWord,
    testing::Values(Cut{"ShortEnough", "one two three", 13, "one two three"},
                    Cut{"CutBeforeTheWordThatDoesNotFit", "one two three", 12, "one two\xE2\x80\xA6"},
                    Cut{"ASpaceAtTheCutKeepsTheWholeWord", "one two three", 9, "one two\xE2\x80\xA6"},
                    Cut{"OneLongWordIsCutInside", "abcdefghij", 5, "abcd\xE2\x80\xA6"},
                    Cut{"CharactersNotBytes", "\xC3\xA9\xC3\xA9 \xC3\xA9\xC3\xA9\xC3\xA9", 5,
                        "\xC3\xA9\xC3\xA9\xE2\x80\xA6"}),
    label_of<Cut>);

TEST(FallbackTitle, TextCutWithin200CharactersElseTheLink) {
  std::string words;
  for (int i = 0; i < 60; ++i) words += "word" + std::to_string(i) + " ";
  // Drops the trailing space left by the loop.
  words.pop_back();
  const std::string title = feed::fallback_title(words, "https://x/1");
  // "word0 ... word29" is 199 characters: with "…" the title has 200.
  EXPECT_EQ(feed::scalar_count(title), 200u);
  // The leading space in the expected ending shows that word29 is kept as a whole word.
  EXPECT_TRUE(title.ends_with(" word29\xE2\x80\xA6")) << title;
  EXPECT_EQ(feed::fallback_title("Out now", "https://x/1"), "Out now");
  // Two characters are too little for a title, so the link is used as if there were no text.
  EXPECT_EQ(feed::fallback_title("ab", "https://x/1"), "https://x/1");
  EXPECT_EQ(feed::fallback_title("", "https://x/1"), "https://x/1");
}

#if defined(__SSE2__)
// The scan 16 bytes a time gives what the scan a byte at a time gives, in
// every mode and after a space or not, on blocks of plain bytes, spaces,
// markup, controls and the bytes of multi-byte characters (well-formed or not).
TEST(TextScan, BlocksGiveWhatBytesGive) {
  // The length 17 deliberately takes in the literal's terminating zero, so NUL bytes are tested
  // too. The letter a is repeated to make runs of plain bytes more likely.
  const std::string alphabet =
      std::string("aaaaaZ9~  <&\n\x7f\x01\x1f", 17) + "\xC2\xA0\xC3\xA9\xE2\x80\x94\xE3\xE0\xE4\xFF";
  // A fixed seed, with the remainder taken directly, gives the same blocks on each run, so a
  // failure can be reproduced.
  std::mt19937 random(7);
  for (int round = 0; round < 20000; ++round) {
    char block[16];
    for (char& c : block) c = alphabet[random() % alphabet.size()];
    // The unaligned load is needed because a char array has no guaranteed 16-byte alignment.
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
    for (const bool html : {false, true}) {
      for (const bool valid : {false, true}) {
        for (const bool after_space : {false, true}) {
          const feed::scan::Mode mode{html, valid};
          // The bytes are random even when the mode says valid, so both scans must agree on
          // malformed input there as well. Each block is compared in all 8 combinations of the
          // three flags.
          ASSERT_EQ(feed::scan::stops_sse2(v, mode, after_space),
                    feed::scan::stops_bytes(block, mode, after_space))
              << testing::PrintToString(std::string(block, 16)) << " html " << html << " valid " << valid
              << " after a space " << after_space;
        }
      }
    }
  }
}
#endif

}  // namespace

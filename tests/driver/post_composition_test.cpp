// What a feed's post members and the settings make of a post: the template
// values, the Markdown of the body, its length, the picture, the language
// (compose_post putting them together is in bot_test.cpp).
#include "driver/post_composition.h"

#include <gtest/gtest.h>

#include <string>

#include "driver/bot.h"
#include "feed_setting_fixture.h"
#include "json/writer.h"

namespace {

using test_support::feed_with;
using test_support::parsed;

// Plain text shows as it is: what would start Markdown is escaped, anywhere
// or at a line's start.
TEST(MarkdownText, EscapesWhatWouldStartMarkdown) {
  struct Case {
    const char* name;
    std::string plain, markdown;
  } const cases[] = {
      {"plain", "Chapter 12: The End.", "Chapter 12: The End."},
      {"emphasis_and_code", "*bold* _it_ `code` ~sub~ ^sup^",
       "\\*bold\\* \\_it\\_ \\`code\\` \\~sub\\~ \\^sup\\^"},
      {"links_and_html", "[x](y) <b> ![i](j)", "\\[x\\](y) \\<b\\> !\\[i\\](j)"},
      {"backslash_and_table", "a\\b | c", "a\\\\b \\| c"},
      {"entities", "Tom &amp; Jerry & co &#38;", "Tom \\&amp; Jerry & co \\&#38;"},
      {"heading_at_line_start_only", "# One\nTwo # three", "\\# One\nTwo # three"},
      {"lists_and_quotes", "- a\n+ b\n> c\n1. d\n2) e\n2024 f",
       "\\- a\n\\+ b\n\\> c\n1\\. d\n2\\) e\n2024 f"},
      {"setext_and_rules", "Title\n===\n---", "Title\n\\===\n\\---"},
      {"spoiler_container", "::: spoiler x", "\\::: spoiler x"},
      {"indentation_dropped", "    code?\n\t\tmore", "code?\nmore"},
      {"line_ends_and_controls",
       "a\r\nb\rc\x01\x7f"
       "d",
       "a\nb\ncd"},
      {"paragraphs_kept", "One.\n\nTwo.", "One.\n\nTwo."},
      {"non_ascii_unchanged", "Ünïcödé – 第5話", "Ünïcödé – 第5話"},
  };
  for (const auto& c : cases) EXPECT_EQ(markdown_text(c.plain), c.markdown) << c.name;
}

TEST(MarkdownLink, StaysOneLink) {
  const auto link = [](std::string_view text) { return markdown_link(*url::parse(text)); };
  EXPECT_EQ(link("https://example.org/a_(b)/c?q=[1]#`x`"),
            "https://example.org/a_%28b%29/c?q=%5B1%5D#%60x%60");
  EXPECT_EQ(link("https://[::1]:8080/x)"), "https://[::1]:8080/x%29");
  EXPECT_EQ(link("https://example.org/*_~"), "https://example.org/*_~");
}

TEST(RenderTemplates, PutTheValuesIn) {
  FeedEntry entry;
  entry.title = "Chapter *12*";
  entry.url = "https://example.org/c/12";
  entry.summary = "The record's summary";
  entry.date_published = "2024-05-01T10:00:00Z";
  FeedData document;
  document.title = "Series [A]";
  document.author.name = "Feed Author";
  const auto link = *url::parse(entry.url);
  EntryValues values = entry_values(entry, document, link);
  EXPECT_EQ(values.summary, "The record's summary");
  EXPECT_EQ(values.author, "Feed Author");
  // The entry's own details win over the feed record's.
  entry.details.content = "Plain content";
  entry.details.author = "Entry Author";
  values = entry_values(entry, document, link);
  EXPECT_EQ(values.summary, "Plain content");
  EXPECT_EQ(values.author, "Entry Author");

  // Titles take the values as they are; bodies as Markdown.
  EXPECT_EQ(render_title(parsed("[{feed_title}] {title} ({published})"), values),
            "[Series [A]] Chapter *12* (2024-05-01T10:00:00Z)");
  EXPECT_EQ(
      render_body(parsed("**{title}** by {author}\n\n{summary}\n\n[Read it]({url}) {{x}}"), values),
      "**Chapter \\*12\\*** by Entry Author\n\nPlain content\n\n[Read it](https://example.org/c/12) {x}");
  EXPECT_EQ(render_body(parsed(""), values), "");
}

// A body is at most 50,000 characters: the longest values are cut, the
// template's own text stays whole.
TEST(RenderTemplates, BodiesAreCutCleanlyToTheLimit) {
  EntryValues values;
  values.title = "Title";
  const std::string word = "word* ";  // 7 characters escaped: "word\* "
  for (std::size_t i = 0; i < 10'000; ++i) values.summary += word;
  const std::string body = render_body(parsed("# {title}\n\n{summary}\n\nEnd of post."), values);
  const auto characters = [](std::string_view s) {
    return static_cast<std::size_t>(
        std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
  };
  EXPECT_LE(characters(body), max_body_characters);
  EXPECT_GT(characters(body), max_body_characters - 10);
  EXPECT_TRUE(body.starts_with("# Title\n\nword\\* word\\* ")) << body.substr(0, 40);
  EXPECT_TRUE(body.ends_with("word\\*\u2026\n\nEnd of post.")) << body.substr(body.size() - 40);

  // A value of one long word is cut within it, never between a backslash and
  // what it escapes.
  values.summary = std::string(60'000, '*');
  const std::string stars = render_body(parsed("{summary}"), values);
  EXPECT_EQ(characters(stars), max_body_characters - 1);
  EXPECT_TRUE(stars.ends_with("\\*\u2026"));
  // A value used twice shares the room with the others.
  values.title = std::string(30'000, 'a');
  values.summary = std::string(30'000, 'b');
  const std::string cut_title = std::string(9'999, 'a') + "\u2026";
  EXPECT_EQ(render_body(parsed("{title}{title}{summary}"), values), cut_title + cut_title + values.summary);
  // A template whose own text fills the body leaves no room: the value goes.
  EXPECT_EQ(render_body(parsed(std::string(50'000, 'x') + "{summary}"), values), std::string(50'000, 'x'));
}

TEST(Thumbnail, IsAnAbsoluteHttpUrlOrNone) {
  FeedEntry entry;
  EXPECT_FALSE(thumbnail_of(entry));
  entry.image = "https://example.org/cover.png";
  EXPECT_EQ(thumbnail_of(entry)->href(), "https://example.org/cover.png");
  entry.details.image = "http://cdn.example/c.jpg";
  EXPECT_EQ(thumbnail_of(entry)->href(), "http://cdn.example/c.jpg");
  for (const char* bad :
       {"/cover.png", "ftp://example.org/c.png", "data:image/png;base64,AAAA", "not a url"}) {
    entry.details.image = bad;
    EXPECT_FALSE(thumbnail_of(entry)) << bad;
  }
  entry.details.image = "https://example.org/" + std::string(2000, 'x');
  EXPECT_FALSE(thumbnail_of(entry));
}

TEST(Languages, AreTheInstancesIdsForTheFeedsCodes) {
  Config config;
  config.feeds = {feed_with(""), feed_with(R"("language":"de")"), feed_with(R"("language":"xx")")};
  Settings settings = build_defaults();
  const std::vector<lemmy::Language> languages{
      {0, "und", "Undetermined"}, {32, "de", "Deutsch"}, {37, "en", "English"}};
  EXPECT_TRUE(names_languages(config, settings));
  auto chosen = feed_languages(config, settings, languages);
  ASSERT_EQ(chosen.size(), 3u);
  EXPECT_EQ(chosen[0].id, 37);
  EXPECT_FALSE(chosen[0].problem);
  EXPECT_EQ(chosen[1].id, 32);
  EXPECT_EQ(chosen[2].problem, "language \"xx\" is not one of the instance's languages: und, de, en");
  EXPECT_EQ(language_stop_message(2, config.feeds[2], *chosen[2].problem),
            "ERROR: feed 3 (https://example.org/feed.json): language \"xx\" is not one of the instance's "
            "languages: "
            "und, de, en");
  // FEEDPOSTER_LANGUAGE for the feeds that name none.
  settings.language = "en";
  chosen = feed_languages(config, settings, languages);
  EXPECT_EQ(chosen[0].id, 37);
  EXPECT_EQ(chosen[1].id, 32);
  settings.language = "fr";
  chosen = feed_languages(config, settings, languages);
  EXPECT_EQ(chosen[0].problem,
            "language \"fr\" of FEEDPOSTER_LANGUAGE is not one of the instance's languages: und, de, en");
  // Neither named: the instance is not asked.
  config.feeds = {feed_with("")};
  EXPECT_FALSE(names_languages(config, build_defaults()));
}

}  // namespace

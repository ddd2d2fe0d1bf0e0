// The optional members of a feed that shape its posts: each valid, of the
// wrong type, and absent, with the exact report of a failure; and the rules
// of templates and filter words.
#include "config/post_options.h"

#include <gtest/gtest.h>

#include <string>

#include "config/config.h"

namespace {

// One feed with `member` ("name": value) after its required members.
const std::string head =
    R"({"reddit_config":{"user_agent":"","subreddit":""},"feeds":[{"feed_url":"u","communities":)"
    R"({"chapter":"qivmanga","volume":"qivmanga"},"reddit":{"enabled":false,"flair":""})";

std::string with_member(const std::string& member) {
  return head + (member.empty() ? "" : "," + member) + "}]}";
}

// "OK" and the feed written back, or the report.
std::string outcome(const std::string& text) {
  auto config = parse_config(text);
  if (!config) return config.error().report();
  return "OK " + json::write_compact(config->feeds.at(0));
}

const std::string today = R"({"feed_url":"u","communities":{"chapter":"qivmanga","volume":"qivmanga"},)"
                          R"("reddit":{"enabled":false,"flair":""})";

// The column just after `member`'s value, where a failure of that value is reported.
std::string after(const std::string& member) { return std::to_string(head.size() + 1 + member.size()); }

struct Case {
  const char* name;
  std::string member;
  std::string expected;  // "OK " + the feed, or the report
};

std::string ok_with(const std::string& member) { return "OK " + today + "," + member + "}"; }

TEST(FeedPostMembers, AreReadWithTheRulesOfEveryMember) {
  const std::string long_body(50'001, 'x');
  const Case cases[] = {
      {"none_given", "", "OK " + today + "}"},
      {"null_is_absent", R"("language":null,"nsfw":null,"body":null,"title":null,"include":null)",
       "OK " + today + "}"},

      {"language", R"("language":"de")", ok_with(R"("language":"de")")},
      {"language_wrong_type", R"("language":32)",
       "Error(\"invalid type: integer `32`, expected a string\", line: 1, column: " +
           after(R"("language":32)") + ")"},

      {"nsfw", R"("nsfw":true)", ok_with(R"("nsfw":true)")},
      {"nsfw_wrong_type", R"("nsfw":"true")",
       "Error(\"invalid type: string \\\"true\\\", expected a boolean\", line: 1, column: " +
           after(R"("nsfw":"true")") + ")"},

      {"body", R"("body":"{title}\n\n{summary} {{braces}}")",
       ok_with(R"("body":"{title}\n\n{summary} {{braces}}")")},
      {"body_empty", R"("body":"")", ok_with(R"("body":"")")},
      {"body_wrong_type", R"("body":["{title}"])",
       "Error(\"invalid type: sequence, expected a string\", line: 1, column: " + after(R"("body":)") + ")"},
      {"body_unknown_placeholder", R"("body":"by {Author}")",
       "Error(\"unknown placeholder `{Author}`, expected `{title}`, `{url}`, `{summary}`, `{feed_title}`, "
       "`{author}` "
       "or `{published}` (a brace itself is written `{{` or `}}`)\", line: 1, column: " +
           after(R"("body":"by {Author}")") + ")"},
      {"body_open_brace", R"("body":"{title} {url")",
       "Error(\"a `{` without its `}` at character 9 of the template (a placeholder is written `{title}`, a "
       "brace "
       "itself `{{` or `}}`)\", line: 1, column: " +
           after(R"("body":"{title} {url")") + ")"},
      {"body_open_brace_before_another", R"("body":"{ti{tle}")",
       "Error(\"a `{` without its `}` at character 1 of the template (a placeholder is written `{title}`, a "
       "brace "
       "itself `{{` or `}}`)\", line: 1, column: " +
           after(R"("body":"{ti{tle}")") + ")"},
      {"body_close_brace", R"("body":"é}")",
       "Error(\"a `}` without its `{` at character 2 of the template (a brace itself is written `{{` or "
       "`}}`)\", "
       "line: 1, column: " +
           after(R"("body":"é}")") + ")"},
      {"body_too_long", "\"body\":\"" + long_body + "\"",
       "Error(\"a body template of 50,001 characters besides its placeholders; a post body holds at most "
       "50,000\", "
       "line: 1, column: " +
           after("\"body\":\"" + long_body + "\"") + ")"},

      {"title", R"("title":"[{feed_title}] {title}")", ok_with(R"("title":"[{feed_title}] {title}")")},
      {"title_empty", R"("title":"")",
       "Error(\"an empty title template; a post needs a title, e.g. `{title}`\", line: 1, column: " +
           after(R"("title":"")") + ")"},
      {"title_wrong_type", R"("title":false)",
       "Error(\"invalid type: boolean `false`, expected a string\", line: 1, column: " +
           after(R"("title":false)") + ")"},

      {"include", R"("include":["Chapter","light  novel"])",
       ok_with(R"("include":["Chapter","light  novel"])")},
      {"include_empty_list", R"("include":[])", ok_with(R"("include":[])")},
      {"include_wrong_type", R"("include":"Chapter")",
       "Error(\"invalid type: string \\\"Chapter\\\", expected a sequence\", line: 1, column: " +
           after(R"("include":"Chapter")") + ")"},
      {"include_blank_word", R"("include":["a"," \u3000 "])",
       "Error(\"an empty filter word; a word or phrase needs a character besides white space\", line: 1, "
       "column: " +
           after(R"("include":["a"," \u3000 ")") + ")"},
      {"exclude", R"("exclude":["Raw"])", ok_with(R"("exclude":["Raw"])")},
      {"exclude_wrong_element", R"("exclude":[7])",
       "Error(\"invalid type: integer `7`, expected a string\", line: 1, column: " +
           after(R"("exclude":[7)") + ")"},

      {"thumbnail", R"("thumbnail":true)", ok_with(R"("thumbnail":true)")},
      {"thumbnail_wrong_type", R"("thumbnail":1)",
       "Error(\"invalid type: integer `1`, expected a boolean\", line: 1, column: " +
           after(R"("thumbnail":1)") + ")"},

      {"duplicate", R"("nsfw":true,"nsfw":false)",
       "Error(\"duplicate field `nsfw`\", line: 1, column: " + after(R"("nsfw":true,"nsfw")") + ")"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(with_member(c.member)), c.expected) << c.name;
}

// The array form of a feed keeps its three members and its length text.
TEST(FeedPostMembers, TheArrayFormKeepsItsThreeMembers) {
  const std::string feed3 = R"(["u",["qivmanga","qivmanga"],[false,""]])";
  const std::string config = R"({"reddit_config":["",""],"feeds":[)";
  EXPECT_EQ(outcome(config + feed3 + "]}"), "OK " + today + "}");
  EXPECT_EQ(outcome(config + R"(["u",["qivmanga","qivmanga"]])" + "]}"),
            "Error(\"invalid length 2, expected struct FeedSetting with 3 elements\", line: 1, column: 63)");
  EXPECT_EQ(outcome(config + R"(["u",["qivmanga","qivmanga"],[false,""],"de"])" + "]}"),
            "Error(\"trailing characters\", line: 1, column: 75)");
}

TEST(PostTemplates, SplitIntoTextAndPlaceholders) {
  auto parsed = parse_template("[{feed_title}] {{{title}}} by {author}");
  ASSERT_TRUE(parsed) << parsed.error();
  using P = PostTemplate::Piece;
  const std::vector<P> expected{{"[", {}},     {"", Placeholder::feed_title},
                                {"] {", {}},   {"", Placeholder::title},
                                {"} by ", {}}, {"", Placeholder::author}};
  EXPECT_EQ(parsed->pieces, expected);
  EXPECT_EQ(parsed->literal_characters, 9u);
  EXPECT_TRUE(parsed->uses(Placeholder::author));
  EXPECT_FALSE(parsed->uses(Placeholder::summary));
  EXPECT_TRUE(parse_template("")->pieces.empty());
  // Every placeholder by its name.
  for (const char* name : {"title", "url", "summary", "feed_title", "author", "published"})
    EXPECT_TRUE(parse_template(std::string("{") + name + "}")) << name;
  EXPECT_FALSE(parse_template("{}"));
  EXPECT_FALSE(parse_template("{ title }"));
  // 50,000 characters of its own text fit a body, placeholders not counted.
  EXPECT_TRUE(parse_body_template(std::string(50'000, 'x') + "{summary}"));
}

}  // namespace

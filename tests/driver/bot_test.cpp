// What bot.h makes of an entry and of a cycle's end: the post sent for an
// entry (compose_post, post_body) and the post history after posts
// not kept (put_back).
#include "driver/bot.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "driver/post_composition.h"
#include "feed_setting_fixture.h"
#include "json/writer.h"

namespace {

using test_support::feed_with;
using test_support::parsed;

TEST(PostBody, TwoLinksWithoutFinalLineFeed) {
  Settings settings = build_defaults();
  EXPECT_EQ(post_body(settings), "[Reddit](https://www.reddit.com/)\n\n[Discord](https://discord.com/)");
  settings.reddit_url = "https://old.reddit.com/r/x";
  settings.discord_url = "https://discord.gg/abc";
  EXPECT_EQ(post_body(settings), "[Reddit](https://old.reddit.com/r/x)\n\n[Discord](https://discord.gg/abc)");
}

TEST(ComposePost, CarriesTheFixedMembers) {
  FeedEntry entry;
  entry.title = "Chapter 12 – \"Finale\"";
  entry.url = "https://EXAMPLE.com:443/a/./b";
  auto link = url::parse(entry.url);
  ASSERT_TRUE(link);
  const lemmy::CreatePost post =
      compose_post(entry, FeedData{}, *link, 42, "tok", build_defaults(), FeedSetting{});
  EXPECT_EQ(
      json::write_compact(post),
      "{\"name\":\"Chapter 12 – \\\"Finale\\\"\",\"community_id\":42,\"url\":\"https://example.com/a/b\","
      "\"body\":\"[Reddit](https://www.reddit.com/)\\n\\n[Discord](https://discord.com/)\",\"honeypot\":null,"
      "\"nsfw\":false,\"language_id\":37,\"auth\":\"tok\"}");
}

// compose_post with the members: each reaches its member of the post.
TEST(ComposePost, CarriesTheFeedsMembers) {
  FeedEntry entry;
  entry.title = "Kapitel 3";
  entry.url = "https://example.org/k/3";
  entry.summary = "Ein *großes* Finale";
  entry.image = "https://example.org/k/3.png";
  FeedData document;
  document.title = "Reihe";
  const auto link = *url::parse(entry.url);
  const FeedSetting feed = feed_with(
      R"("language":"de","nsfw":true,"title":"{feed_title}: {title}","body":"{summary}\n\n{url}","thumbnail":true)");
  const lemmy::CreatePost post = compose_post(entry, document, link, 5, "tok", build_defaults(), feed, 32);
  EXPECT_EQ(
      json::write_compact(post),
      "{\"name\":\"Reihe: Kapitel 3\",\"community_id\":5,\"url\":\"https://example.org/k/3\","
      "\"body\":\"Ein \\\\*großes\\\\* Finale\\n\\nhttps://example.org/k/3\",\"honeypot\":null,\"nsfw\":true,"
      "\"language_id\":32,\"custom_thumbnail\":\"https://example.org/k/3.png\",\"auth\":\"tok\"}");

  // "" sends no body; FEEDPOSTER_POST_BODY serves the feeds without their own.
  Settings settings = build_defaults();
  settings.post_body = parsed("{title}");
  EXPECT_EQ(compose_post(entry, document, link, 5, "tok", settings, feed_with(""), 37).body, "Kapitel 3");
  EXPECT_EQ(compose_post(entry, document, link, 5, "tok", settings, feed_with(R"("body":"")"), 37).body,
            std::nullopt);
  // A thumbnail asked for but not there is left out.
  entry.image.reset();
  EXPECT_EQ(compose_post(entry, document, link, 5, "tok", settings, feed, 32).custom_thumbnail, std::nullopt);
  // The title template's result is fitted like any title.
  const FeedSetting long_title =
      feed_with(R"("title":"{summary} {summary} {summary} {summary} {summary} {summary} )"
                R"({summary} {summary} {summary} {summary} {summary}")");
  EXPECT_TRUE(
      compose_post(entry, document, link, 5, "tok", settings, long_title, 37).name.ends_with("\u2026"));
  // A template that gives less than Lemmy's three characters would lose the
  // entry: its own title stands in. Three are enough.
  for (const auto& [title, sent] : {std::pair{R"("title":"{author}")", "Kapitel 3"},
                                    std::pair{R"("title":" {author}\u00a0 ab ")", "Kapitel 3"},
                                    std::pair{R"("title":"{author}\u00e4bc")", "\u00e4bc"}}) {
    EXPECT_EQ(compose_post(entry, document, link, 5, "tok", settings, feed_with(title), 37).name, sent)
        << title;
  }
}

// The records of posts that were not kept go back to what they were before
// the first such post; records appended for them go.
TEST(PutBack, RestoresRecordsOfPostsNotKept) {
  const std::vector<PrevPost> before_cycle{{"A", "a0"}, {"B", "b0"}};
  // A cycle that moved A to a1, then a2 (a run of two), appended C and moved B.
  const std::vector<PrevPost> after_cycle{{"A", "a2"}, {"B", "b1"}, {"C", "c1"}};
  const auto queued = [](std::size_t feed, std::size_t record, std::optional<PrevPost> before) {
    QueuedPost q;
    q.feed = feed;
    q.record = record;
    q.before = std::move(before);
    return q;
  };
  const std::vector<QueuedPost> queue{queued(0, 0, PrevPost{"A", "a0"}), queued(0, 0, PrevPost{"A", "a1"}),
                                      queued(1, 2, std::nullopt), queued(2, 1, PrevPost{"B", "b0"})};
  struct Case {
    const char* name;
    std::vector<bool> kept;
    std::vector<PrevPost> expected;
  } const cases[] = {
      {"all_kept", {true, true, true, true}, after_cycle},
      {"none_kept", {false, false, false, false}, before_cycle},
      {"second_of_run_back_to_first", {true, false, true, true}, {{"A", "a1"}, {"B", "b1"}, {"C", "c1"}}},
      {"first_of_run_decides", {false, false, true, true}, {{"A", "a0"}, {"B", "b1"}, {"C", "c1"}}},
      {"appended_record_goes", {true, true, false, true}, {{"A", "a2"}, {"B", "b1"}}},
      {"stop_at_third", {true, true, false, false}, {{"A", "a2"}, {"B", "b0"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(put_back(after_cycle, queue, c.kept), c.expected) << c.name;
}

}  // namespace

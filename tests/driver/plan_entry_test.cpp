/*
 * Checks how a feed's newest item is weighed against the post history, and the exact body and JSON
 * of a composed post. Each row of the table gives plan_entry a history, a feed document and the
 * records already claimed in this cycle, and the resulting plan is compared field by field.
 * Documents list their items newest first, so the first URL decides whether there is something to
 * post. History records are named by their index, counted from 0, in the claims as well as in the
 * plan.
 */
#include <gtest/gtest.h>

#include "driver/bot.h"

namespace {

FeedData document(std::string title, std::vector<std::string> urls) {
  FeedData d;
  d.title = std::move(title);
  for (auto& u : urls) {
    FeedEntry e;
    e.url = std::move(u);
    // Built from e.url because u has just been moved from.
    e.title = "Entry " + e.url;
    d.items.push_back(std::move(e));
  }
  return d;
}

// The members of expected are, in order, already_posted, matched, update and claim; {} in one of
// the last three means no record.
struct PlanCase {
  const char* name;
  std::vector<PrevPost> history;
  FeedData doc;
  std::vector<std::size_t> claims;
  EntryPlan expected;
};

class Plan : public testing::TestWithParam<PlanCase> {};

TEST_P(Plan, DecidesPostedAndRecord) {
  const auto& c = GetParam();
  const EntryPlan plan = plan_entry(c.history, c.doc, c.claims);
  EXPECT_EQ(plan.already_posted, c.expected.already_posted);
  EXPECT_EQ(plan.matched, c.expected.matched);
  EXPECT_EQ(plan.update, c.expected.update);
  EXPECT_EQ(plan.claim, c.expected.claim);
}

// In posted_claims_own_titled_record both records hold u2: matched is 1, the later one, while
// claim is 0, the one under the feed's own title. In later_of_two_titles_updated neither recorded
// URL is in the document, so the title alone decides and the later record, 1, is updated. The
// lambda turns each name into part of the test's name, so names must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, Plan,
    testing::Values(
        PlanCase{"no_record_appends", {}, document("Feed", {"u2", "u1"}), {}, {false, {}, {}, {}}},
        PlanCase{"newest_posted", {{"Feed", "u2"}}, document("Feed", {"u2", "u1"}), {}, {true, 0, {}, 0}},
        // Only the newest item counts: an older recorded URL means new.
        PlanCase{"older_item_recorded",
                 {{"Feed", "u1"}},
                 document("Feed", {"u3", "u2", "u1"}),
                 {},
                 {false, {}, 0, {}}},
        // A publisher that moved the posted entry back to the top: nothing is
        // posted, not even the newer entry below it.
        PlanCase{
            "reordered_feed", {{"Feed", "u3"}}, document("Feed", {"u3", "u4", "u2"}), {}, {true, 0, {}, 0}},
        // Posted under another feed's title: that record is not this feed's to claim.
        PlanCase{"url_under_other_title", {{"Other", "u2"}}, document("Feed", {"u2"}), {}, {true, 0, {}, {}}},
        PlanCase{"raw_text_compared",
                 {{"Feed", "https://EXAMPLE.com/a"}},
                 document("Feed", {"https://example.com/a"}),
                 {},
                 {false, {}, 0, {}}},
        PlanCase{"changed_title_appends",
                 {{"Old title", "u1"}},
                 document("New title", {"u2", "u1"}),
                 {},
                 {false, {}, {}, {}}},
        PlanCase{"later_of_two_titles_updated",
                 {{"Feed", "x"}, {"Feed", "y"}},
                 document("Feed", {"u2"}),
                 {},
                 {false, {}, 1, {}}},
        PlanCase{"title_record_whose_url_left_the_feed",
                 {{"Feed", "gone"}},
                 document("Feed", {"u2", "u1"}),
                 {},
                 {false, {}, 0, {}}},
        // Two feeds sharing a title: each keeps to the record holding one of its items ...
        PlanCase{"shared_title_keeps_own_record",
                 {{"Feed", "a1"}, {"Feed", "b1"}},
                 document("Feed", {"a2", "a1"}),
                 {},
                 {false, {}, 0, {}}},
        // ... and never takes over a record another feed claimed this cycle.
        PlanCase{"shared_title_claimed_record_skipped",
                 {{"Feed", "b1"}},
                 document("Feed", {"a1"}),
                 {0},
                 {false, {}, {}, {}}},
        PlanCase{"posted_claims_own_titled_record",
                 {{"Feed", "u2"}, {"Other", "u2"}},
                 document("Feed", {"u2"}),
                 {},
                 {true, 1, {}, 0}},
        PlanCase{"posted_check_ignores_claims",
                 {{"Feed", "a1"}},
                 document("Feed", {"a1"}),
                 {0},
                 {true, 0, {}, 0}}),
    [](const auto& test) { return std::string(test.param.name); });

// The empty line between the links makes them separate paragraphs in Markdown.
TEST(PostBody, TwoLinksWithoutFinalLineFeed) {
  EXPECT_EQ(post_body(), "[Reddit](https://www.reddit.com/)\n\n[Discord](https://discord.com/)");
}

TEST(ComposePost, CarriesTheFixedMembers) {
  FeedEntry entry;
  entry.title = "Chapter 12 – \"Finale\"";
  entry.url = "https://EXAMPLE.com:443/a/./b";
  auto link = url::parse(entry.url);
  ASSERT_TRUE(link);
  // Comparing the compact JSON fixes the order of the members too, and that honeypot is written as
  // null rather than left out.
  const lemmy::CreatePost post = compose_post(entry, *link, 42, "tok");
  EXPECT_EQ(
      json::write_compact(post),
      "{\"name\":\"Chapter 12 – \\\"Finale\\\"\",\"community_id\":42,\"url\":\"https://example.com/a/b\","
      "\"body\":\"[Reddit](https://www.reddit.com/)\\n\\n[Discord](https://discord.com/)\",\"honeypot\":null,"
      "\"nsfw\":false,\"language_id\":37,\"auth\":\"tok\"}");
}

}  // namespace

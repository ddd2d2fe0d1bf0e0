// What feed_check.h plans of a feed: the entry a feed posts against the post
// history (plan_entry, entries_to_post) and its filters.
#include "driver/feed_check.h"

#include <gtest/gtest.h>

namespace {

FeedData document(std::string title, std::vector<std::string> urls) {
  FeedData d;
  d.title = std::move(title);
  for (auto& u : urls) {
    FeedEntry e;
    e.url = std::move(u);
    e.title = "Entry " + e.url;
    d.items.push_back(std::move(e));
  }
  return d;
}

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

// With FEEDPOSTER_NEW_ENTRIES=all, the entries listed before the recorded one
// are posted oldest first, ten at most; the newest alone otherwise.
TEST(EntriesToPost, AreTheEntriesBeforeTheRecordedOneOldestFirst) {
  const auto doc = [](int items) {
    std::vector<std::string> urls;
    for (int i = 0; i < items; ++i) urls.push_back("u" + std::to_string(i));
    return document("Feed", urls);
  };
  struct Case {
    const char* name;
    std::vector<PrevPost> history;
    int items;
    NewEntries mode;
    std::vector<std::size_t> expected;
  } const cases[] = {
      {"newest_mode", {{"Feed", "u3"}}, 5, NewEntries::newest, {0}},
      {"three_new", {{"Feed", "u3"}}, 5, NewEntries::all, {2, 1, 0}},
      {"one_new", {{"Feed", "u1"}}, 5, NewEntries::all, {0}},
      {"no_record", {}, 5, NewEntries::all, {0}},
      {"record_not_listed", {{"Feed", "gone"}}, 5, NewEntries::all, {0}},
      {"twelve_new_ten_oldest_first",
       {{"Feed", "u12"}},
       13,
       NewEntries::all,
       {11, 10, 9, 8, 7, 6, 5, 4, 3, 2}},
  };
  for (const Case& c : cases) {
    const FeedData d = doc(c.items);
    const EntryPlan plan = plan_entry(c.history, d, {});
    ASSERT_FALSE(plan.already_posted) << c.name;
    EXPECT_EQ(entries_to_post(c.history, d, plan, c.mode), c.expected) << c.name;
  }
}

// Filters: an entry passes with a word of `include` and none of `exclude`,
// found as whole words, case-folded, in its title or one of its tags.
TEST(Filters, MatchTitleAndTagsAsWholeWords) {
  const auto feed = [](std::string members) {
    auto config = parse_config(R"({"reddit_config":["",""],"feeds":[{"feed_url":"u","communities":)"
                               R"(["qivmanga","qivmanga"],"reddit":[false,""],)" +
                               members + "}]}");
    EXPECT_TRUE(config) << config.error().report();
    return config ? config->feeds.at(0) : FeedSetting{};
  };
  const auto entry = [](std::string title, std::vector<std::string> tags = {}) {
    FeedEntry e;
    e.title = std::move(title);
    e.details.tags = std::move(tags);
    return e;
  };
  struct Case {
    const char* name;
    std::string members;
    FeedEntry entry;
    bool passes;
  } const cases[] = {
      {"no_filters", R"("include":[],"exclude":[])", entry("Anything"), true},
      {"include_in_title", R"("include":["chapter"])", entry("CHAPTER 12"), true},
      {"include_missing", R"("include":["chapter"])", entry("Volume 3"), false},
      {"include_any_of_several", R"("include":["chapter","volume"])", entry("Volume 3"), true},
      {"include_in_a_tag", R"("include":["light novel"])", entry("Ch. 4", {"Fantasy", "Light Novel"}), true},
      {"include_whole_words_only", R"("include":["chapter"])", entry("Chapters 1-3"), false},
      {"include_case_folded", R"("include":["straße"])", entry("STRASSE 5"), true},
      {"exclude_in_title", R"("exclude":["raw"])", entry("Chapter 5 (RAW)"), false},
      {"exclude_in_a_tag", R"("exclude":["spoilers"])", entry("Chapter 5", {"Spoilers"}), false},
      {"exclude_not_inside_words", R"("exclude":["raw"])", entry("Drawn Together"), true},
      {"include_and_exclude", R"("include":["chapter"],"exclude":["raw"])", entry("Chapter 5 raw"), false},
      {"include_and_not_excluded", R"("include":["chapter"],"exclude":["raw"])", entry("Chapter 5"), true},
      {"japanese_title", R"("include":["転生"])", entry("無職転生 第5話"), true},
  };
  for (const auto& c : cases) EXPECT_EQ(passes_filters(feed(c.members), c.entry), c.passes) << c.name;
}

// With filters, the newest entry that passes is the one considered, and the
// record never goes back to an older one.
TEST(Filters, TheNewestPassingEntryIsConsidered) {
  struct Case {
    const char* name;
    std::vector<PrevPost> history;
    std::vector<bool> passed;  // of items u0 (newest), u1, ...
    NewEntries mode;
    std::vector<std::size_t> expected;  // entries to post; empty: counts as posted
  } const cases[] = {
      {"newest_filtered_next_new", {{"Feed", "u3"}}, {false, true, true, true}, NewEntries::newest, {1}},
      {"newest_filtered_next_posted", {{"Feed", "u1"}}, {false, true, true}, NewEntries::newest, {}},
      // A record holding a newer entry that passes no longer (the filter changed):
      // the older entries that pass are not posted after it.
      {"record_newer_than_passing", {{"Feed", "u0"}}, {false, true, true}, NewEntries::newest, {}},
      {"record_newer_than_passing_all", {{"Feed", "u1"}}, {false, false, true}, NewEntries::all, {}},
      {"all_passes_over_filtered",
       {{"Feed", "u5"}},
       {true, false, true, false, true, true},
       NewEntries::all,
       {4, 2, 0}},
      {"all_record_not_listed", {{"Feed", "gone"}}, {false, true, true}, NewEntries::all, {1}},
      {"no_record_newest_passing", {}, {false, false, true}, NewEntries::all, {2}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> urls;
    for (std::size_t i = 0; i < c.passed.size(); ++i) urls.push_back("u" + std::to_string(i));
    const FeedData d = document("Feed", urls);
    const auto newest =
        static_cast<std::size_t>(std::find(c.passed.begin(), c.passed.end(), true) - c.passed.begin());
    const EntryPlan plan = plan_entry(c.history, d, {}, newest);
    if (c.expected.empty()) {
      EXPECT_TRUE(plan.already_posted) << c.name;
      EXPECT_EQ(plan.claim, std::optional<std::size_t>(0)) << c.name;
      continue;
    }
    ASSERT_FALSE(plan.already_posted) << c.name;
    EXPECT_EQ(entries_to_post(c.history, d, plan, c.mode, c.passed, newest), c.expected) << c.name;
  }
}

// Cycle after cycle: an entry that does not pass is never posted nor
// considered again, and the next one that passes is posted once.
TEST(Filters, FilteredEntriesNeverHoldBackTheNextOne) {
  for (const NewEntries mode : {NewEntries::newest, NewEntries::all}) {
    std::vector<PrevPost> history;
    std::vector<std::string> posted;
    // Each cycle's feed, newest first; "x" entries do not pass.
    const std::vector<std::vector<std::string>> cycles{{"a"},
                                                       {"x1", "a"},
                                                       {"x2", "x1", "a"},
                                                       {"b", "x2", "x1", "a"},
                                                       {"b", "x2", "x1", "a"},
                                                       {"x3", "b", "x2"}};
    for (const auto& urls : cycles) {
      FeedFindings findings;
      findings.document = document("Feed", urls);
      for (const auto& u : urls) findings.passed.push_back(u[0] != 'x');
      findings.newest = static_cast<std::size_t>(
          std::find(findings.passed.begin(), findings.passed.end(), true) - findings.passed.begin());
      findings.plan = plan_entry(history, findings.document, {}, findings.newest);
      if (!findings.plan->already_posted)
        findings.entries = entries_to_post(history, findings.document, *findings.plan, mode, findings.passed,
                                           findings.newest);
      for (const std::size_t e : findings.entries) posted.push_back(urls[e]);
      CycleClaims claims;
      record_findings(history, claims, findings);
    }
    EXPECT_EQ(posted, (std::vector<std::string>{"a", "b"})) << static_cast<int>(mode);
    EXPECT_EQ(history, (std::vector<PrevPost>{{"Feed", "b"}})) << static_cast<int>(mode);
  }
}

}  // namespace

// What a pass over the outbox leaves: the records of the entries given back
// put back, and the entries that stay renumbered to the history that remains.
#include <gtest/gtest.h>

#include "driver/submission.h"

namespace {

// An entry of the feed whose record has the title `feed`.
OutboxEntry entry(std::string feed, std::int64_t record, std::optional<PrevPost> before) {
  OutboxEntry e;
  e.post.name = std::move(feed);
  e.record = record;
  e.before = std::move(before);
  return e;
}

TEST(GiveBack, RecordsGoBackAndTheEntriesThatStayFollowTheirRecords) {
  // A cycle that appended A, B and C (one post each), and moved D through a
  // run of two posts.
  const std::vector<PrevPost> history{{"D", "d2"}, {"A", "a1"}, {"B", "b1"}, {"C", "c1"}};
  const std::vector<OutboxEntry> entries{entry("D", 0, PrevPost{"D", "d0"}),
                                         entry("D", 0, PrevPost{"D", "d1"}), entry("A", 1, std::nullopt),
                                         entry("B", 2, std::nullopt), entry("C", 3, std::nullopt)};
  using F = Fate;
  struct Case {
    const char* name;
    std::vector<Fate> fates;
    std::vector<PrevPost> history;
    std::vector<std::int64_t> staying;  // the records of the entries that stay
  } const cases[] = {
      {"nothing_back", {F::settled, F::settled, F::open, F::settled, F::open}, history, {1, 3}},
      // A and C go; B, open, moves down one record.
      {"appended_record_goes_before_an_open_one",
       {F::settled, F::settled, F::given_back, F::open, F::given_back},
       {{"D", "d2"}, {"B", "b1"}},
       {1}},
      // The first of D's run open (it may be made), the second given back: D
      // holds the first; A and B go, and C, open, moves down two records.
      {"second_of_a_run_back",
       {F::open, F::given_back, F::given_back, F::given_back, F::open},
       {{"D", "d1"}, {"C", "c1"}},
       {0, 1}},
      {"all_back",
       {F::given_back, F::given_back, F::given_back, F::given_back, F::given_back},
       {{"D", "d0"}},
       {}},
  };
  for (const Case& c : cases) {
    const GivenBack back = give_back(history, entries, c.fates);
    EXPECT_EQ(back.post_history, c.history) << c.name;
    std::vector<std::int64_t> staying;
    for (const auto& e : back.entries) staying.push_back(e.record);
    EXPECT_EQ(staying, c.staying) << c.name;
    // Each entry that stays still names the record of its feed.
    for (const auto& e : back.entries) {
      ASSERT_LT(static_cast<std::size_t>(e.record), back.post_history.size()) << c.name;
      EXPECT_EQ(back.post_history[static_cast<std::size_t>(e.record)].title, e.post.name) << c.name;
    }
  }
}

}  // namespace

// outbox.json: its layout, what it reads back, and its load failures.
#include "config/outbox.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "config/text_file.h"
#include "files.h"

namespace {

namespace fs = std::filesystem;

class OutboxFile : public testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    fs::current_path(dir_.path());
  }
  void TearDown() override { fs::current_path(previous_); }

  test_support::TempDir dir_;
  fs::path previous_;
};

template <class T>
std::string report_of(const std::expected<T, std::string>& result) {
  return result ? "" : result.error();
}

// A post as the feed check composes it, its token taken out.
OutboxEntry entry(std::string title, std::string link, std::int64_t record, std::optional<PrevPost> before,
                  OutboxState state) {
  lemmy::CreatePost post;
  post.name = std::move(title);
  post.community_id = 5;
  post.url = url::parse(link);
  post.body = "[Reddit](https://www.reddit.com/)";
  post.nsfw = false;
  post.language_id = 37;
  return OutboxEntry{std::move(post), record, std::move(before), state, "0123456789abcdef0123456789abcdef"};
}

const std::string one_entry =
    "{\n"
    "  \"entries\": [\n"
    "    {\n"
    "      \"post\": {\n"
    "        \"name\": \"Chapter \\\"2\\\"\",\n"
    "        \"community_id\": 5,\n"
    "        \"url\": \"https://publisher.example/series/ch-2\",\n"
    "        \"body\": \"[Reddit](https://www.reddit.com/)\",\n"
    "        \"honeypot\": null,\n"
    "        \"nsfw\": false,\n"
    "        \"language_id\": 37\n"
    "      },\n"
    "      \"record\": 1,\n"
    "      \"before\": {\n"
    "        \"title\": \"Feed A\",\n"
    "        \"last_post_url\": \"https://publisher.example/series/ch-1\"\n"
    "      },\n"
    "      \"state\": \"sent\",\n"
    "      \"idempotency_key\": \"0123456789abcdef0123456789abcdef\"\n"
    "    }\n"
    "  ]\n"
    "}";

// The post is kept without its token; the history and the time of the last
// post are written only while they are set.
TEST(OutboxText, IsPrettyAndReadsBackTheSame) {
  Outbox outbox;
  outbox.entries.push_back(entry("Chapter \"2\"", "https://publisher.example/series/ch-2", 1,
                                 PrevPost{"Feed A", "https://publisher.example/series/ch-1"},
                                 OutboxState::sent));
  EXPECT_EQ(render_outbox(outbox), one_entry);
  auto read = parse_outbox(one_entry);
  ASSERT_TRUE(read) << read.error().report();
  EXPECT_EQ(render_outbox(*read), one_entry);
  EXPECT_FALSE(read->entries[0].post.auth);

  outbox.entries.push_back(
      entry("Chapter 3", "https://publisher.example/series/ch-3", 2, std::nullopt, OutboxState::unsent));
  outbox.post_history = std::vector<PrevPost>{{"Feed A", "https://publisher.example/series/ch-2"}};
  const std::string text = render_outbox(outbox);
  EXPECT_NE(text.find("      \"before\": null,\n      \"state\": \"unsent\",\n"), std::string::npos) << text;
  EXPECT_TRUE(
      text.ends_with("  \"post_history\": [\n    {\n      \"title\": \"Feed A\",\n"
                     "      \"last_post_url\": \"https://publisher.example/series/ch-2\"\n    }\n  ]\n}"))
      << text;
  auto again = parse_outbox(text);
  ASSERT_TRUE(again) << again.error().report();
  EXPECT_EQ(render_outbox(*again), text);
  EXPECT_EQ(parse_outbox("").value().entries.size(), 0u);
  EXPECT_EQ(render_outbox(Outbox{}), "{\n  \"entries\": []\n}");
  // The time of the last post (FEEDPOSTER_MAX_POSTS_PER_HOUR) only while it is set.
  Outbox paced;
  paced.last_sent = 1767225600;
  EXPECT_EQ(render_outbox(paced), "{\n  \"entries\": [],\n  \"last_sent\": 1767225600\n}");
  EXPECT_EQ(parse_outbox(render_outbox(paced)).value().last_sent, 1767225600);
  EXPECT_FALSE(parse_outbox("{\"entries\": [], \"last_sent\": \"now\"}"));
}

// Posts that wait their turn hold their records back: posts.json keeps each
// such record as before the first of its entries, and a start writes them
// again from the entries' `after`, the appended records in their places.
TEST(OutboxHeldRecords, PostsJsonKeepsThemAsBeforeAndAStartWritesThemAgain) {
  const auto rec = [](std::string feed, int n) {
    return PrevPost{feed, "https://publisher.example/" + feed + "/" + std::to_string(n)};
  };
  const auto waiting = [&](std::int64_t record, std::optional<PrevPost> before,
                           std::optional<PrevPost> after) {
    OutboxEntry e =
        entry("Chapter", "https://publisher.example/x", record, std::move(before), OutboxState::unsent);
    e.after = std::move(after);
    return e;
  };
  struct Case {
    const char* what;
    std::vector<PrevPost> held;  // as the bot holds the history
    std::vector<OutboxEntry> entries;
    std::vector<PrevPost> saved;  // as posts.json keeps it
  };
  const Case cases[] = {
      {"one post updating a record",
       {rec("a", 2), rec("b", 5)},
       {waiting(1, rec("b", 4), rec("b", 5))},
       {rec("a", 2), rec("b", 4)}},
      {"a run of three on one record: the first decides",
       {rec("a", 4)},
       {waiting(0, rec("a", 1), rec("a", 2)), waiting(0, rec("a", 2), rec("a", 3)),
        waiting(0, rec("a", 3), rec("a", 4))},
       {rec("a", 1)}},
      {"a record appended between others is left out",
       {rec("a", 1), rec("b", 1), rec("c", 1)},
       {waiting(1, std::nullopt, rec("b", 1)), waiting(2, rec("c", 0), rec("c", 1))},
       {rec("a", 1), rec("c", 0)}},
      {"two appended records",
       {rec("a", 1), rec("b", 1), rec("c", 2)},
       {waiting(2, std::nullopt, rec("c", 1)), waiting(1, std::nullopt, rec("b", 1)),
        waiting(2, rec("c", 1), rec("c", 2))},
       {rec("a", 1)}},
      {"entries that hold nothing back (no pacing) change nothing",
       {rec("a", 1), rec("b", 1)},
       {waiting(0, rec("a", 0), std::nullopt), waiting(1, std::nullopt, std::nullopt)},
       {rec("a", 1), rec("b", 1)}},
      {"an entry sent unpaced before the waiting ones",
       {rec("a", 2)},
       {waiting(0, rec("a", 0), std::nullopt), waiting(0, rec("a", 1), rec("a", 2))},
       {rec("a", 1)}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(history_to_save(c.held, c.entries), c.saved) << c.what;
    auto held = history_from_saved(c.saved, c.entries);
    ASSERT_TRUE(held) << c.what << ": " << held.error();
    EXPECT_EQ(*held, c.held) << c.what;
  }
  // An outbox that names records posts.json cannot have.
  EXPECT_EQ(history_from_saved({rec("a", 1)}, std::vector{waiting(5, rec("b", 1), rec("b", 2))}).error(),
            "ERROR: outbox.json does not fit posts.json: a waiting post names record 5 of 1");
  EXPECT_EQ(history_from_saved({}, std::vector{waiting(-1, std::nullopt, rec("b", 2))}).error(),
            "ERROR: outbox.json does not fit posts.json: a waiting post names record -1 of 1");
  // The member is written only while it is set.
  Outbox outbox{.entries = {waiting(0, rec("a", 1), rec("a", 2))}, .post_history = {}, .last_sent = {}};
  const std::string text = render_outbox(outbox);
  EXPECT_NE(text.find("      \"after\": {\n        \"title\": \"a\",\n"), std::string::npos) << text;
  EXPECT_EQ(parse_outbox(text).value().entries[0].after, rec("a", 2));
}

TEST_F(OutboxFile, MissingIsEmptyAndASaveReadsBack) {
  auto missing = read_outbox_file();
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_FALSE(missing->exists);
  EXPECT_TRUE(missing->outbox.entries.empty());
  EXPECT_FALSE(fs::exists("outbox.json"));

  Outbox outbox;
  outbox.entries.push_back(entry("Chapter \"2\"", "https://publisher.example/series/ch-2", 1,
                                 PrevPost{"Feed A", "https://publisher.example/series/ch-1"},
                                 OutboxState::sent));
  ASSERT_TRUE(write_outbox_file(outbox));
  EXPECT_EQ(test_support::slurp("outbox.json"), one_entry);
  auto read = read_outbox_file();
  ASSERT_TRUE(read) << read.error();
  EXPECT_TRUE(read->exists);
  EXPECT_EQ(render_outbox(read->outbox), one_entry);
}

TEST_F(OutboxFile, FailuresAreTheReadAndParseReports) {
  struct Bad {
    std::string text, report;
  };
  const Bad cases[] = {
      {"[]",
       "ERROR: outbox.json could not be parsed:\n\n"
       R"(Error("invalid length 0, expected struct Outbox with 3 elements", line: 1, column: 2))"},
      {R"({"entries":[{"post":{"name":"x","community_id":1},"record":0,"before":null,"state":"maybe",)"
       R"("idempotency_key":"k"}]})",
       "ERROR: outbox.json could not be parsed:\n\n"
       R"(Error("unknown variant `maybe`, expected `unsent` or `sent`", line: 1, column: 90))"},
  };
  for (const auto& c : cases) {
    std::ofstream("outbox.json", std::ios::trunc) << c.text;
    EXPECT_EQ(report_of(read_outbox_file()), c.report) << c.text;
  }
  fs::remove("outbox.json");
  fs::create_symlink("gone/outbox.json", "outbox.json");
  EXPECT_EQ(
      report_of(read_outbox_file()),
      "ERROR: outbox.json could not be read:\n\n"
      "Error {\n    kind: NotFound,\n    message: \"a symbolic link to a file that does not exist\",\n}");
  fs::remove("outbox.json");
  std::ofstream("outbox.json").close();
  fs::resize_file("outbox.json", max_file_bytes + 1);
  EXPECT_EQ(report_of(read_outbox_file()),
            "ERROR: outbox.json could not be read:\n\n"
            "Error {\n    kind: FileTooLarge,\n    message: \"file is larger than 16 MiB\",\n}");
}

}  // namespace

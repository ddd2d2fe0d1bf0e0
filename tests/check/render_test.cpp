// The checker's conclusions and rendering, on findings made by hand.
#include "check/render.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "check/findings.h"

namespace {

using namespace check;

// Three readable files, a login, a directory with qivmanga as 5 and the other
// names missing, and one feed posting to qivmanga.
Findings healthy() {
  Findings f;
  f.instance = "https://lemmy.test";
  f.files = {{"secrets.json", "ok", std::nullopt, std::nullopt},
             {"config.json", "ok", 1, std::nullopt},
             {"posts.json", "ok", 0, std::nullopt}};
  f.login = {"ok", "feedbot", std::nullopt};
  f.directory = {"ok", "list", 1, std::nullopt};
  for (const char* name : {"qivwebnovel", "qivprepub", "qivlightnovel", "qivmanga", "qivanime"})
    f.communities.push_back({name, 0, {}, "no such community"});
  f.communities[3].id = 5;
  f.communities[3].note.reset();
  f.communities[3].feeds = {1};
  FeedFinding feed;
  feed.position = 1;
  feed.feed_url = "http://feeds.example/a";
  feed.state = "post";
  feed.status = 200;
  feed.charset = "utf-8";
  feed.title = "Series A";
  feed.newest = EntryFinding{"Chapter 1", "https://publisher.example/a/1"};
  feed.record = RecordFinding{1, "Series A", std::nullopt, true};
  feed.community = "qivmanga";
  feed.community_id = 5;
  f.feeds.push_back(feed);
  return f;
}

struct ConcludeCase {
  const char* name;
  void (*change)(Findings&);
  bool starts;
  std::vector<std::string> problems;
  friend void PrintTo(const ConcludeCase& c, std::ostream* os) { *os << c.name; }
};

class Conclude : public testing::TestWithParam<ConcludeCase> {};

TEST_P(Conclude, ProblemsStartAndExitStatus) {
  Findings f = healthy();
  GetParam().change(f);
  conclude(f);
  EXPECT_EQ(f.bot_would_start, GetParam().starts);
  EXPECT_EQ(f.problems, GetParam().problems);
  EXPECT_EQ(f.exit_status, GetParam().problems.empty() ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Conclude,
    testing::Values(
        ConcludeCase{"healthy", [](Findings&) {}, true, {}},
        // An id of 0 counts only for a community some feed posts to.
        ConcludeCase{"unused_zero_id", [](Findings& f) { f.communities[0].feeds.clear(); }, true, {}},
        ConcludeCase{"chapter_community_zero_id",
                     [](Findings& f) {
                       f.communities[3].id = 0;
                       f.feeds[0].community_id = 0;
                     },
                     true,
                     {"qivmanga: id 0, posts to it would be refused",
                      "feed 1: its post would be refused (community id 0)"}},
        // A posted entry sends nothing: its zero id is the community's problem only.
        ConcludeCase{"posted_feed_zero_id",
                     [](Findings& f) {
                       f.communities[3].id = 0;
                       f.feeds[0].community_id = 0;
                       f.feeds[0].state = "posted";
                     },
                     true,
                     {"qivmanga: id 0, posts to it would be refused"}},
        // Without a directory nothing is known to be 0.
        ConcludeCase{"directory_skipped",
                     [](Findings& f) {
                       f.directory.state = "skipped";
                       for (auto& c : f.communities) c.id.reset();
                       f.feeds[0].community_id.reset();
                     },
                     true,
                     {}},
        ConcludeCase{"feed_error",
                     [](Findings& f) { f.feeds[0].state = "error"; },
                     true,
                     {"feed 1: the feed check would stop the bot"}},
        ConcludeCase{"file_and_login_errors",
                     [](Findings& f) {
                       f.files[1].state = "error";
                       f.login.state = "error";
                     },
                     false,
                     {"config.json: the bot would stop at start", "login: the bot would stop at start"}},
        ConcludeCase{"missing_store_starts", [](Findings& f) { f.files[2].state = "missing"; }, true, {}}),
    [](const testing::TestParamInfo<ConcludeCase>& param_info) { return param_info.param.name; });

TEST(Render, ColourOnlyWhenAsked) {
  Findings f = healthy();
  conclude(f);
  const std::string plain = render_text(f, false);
  const std::string coloured = render_text(f, true);
  EXPECT_EQ(plain.find('\x1b'), std::string::npos);
  EXPECT_NE(coloured.find("\x1b[32mok    \x1b[0m secrets.json\n"), std::string::npos) << coloured;
  // The same table once the colour sequences are gone.
  std::string stripped;
  for (std::size_t i = 0; i < coloured.size(); ++i) {
    if (coloured[i] == '\x1b') {
      i = coloured.find('m', i);
      continue;
    }
    stripped += coloured[i];
  }
  EXPECT_EQ(stripped, plain);
}

// Outside text reaches the terminal with its control characters escaped, and
// the JSON document carries it unchanged.
TEST(Render, OutsideTextEscapedInTableExactInJson) {
  Findings f = healthy();
  f.feeds[0].title = "Series \x1b[2J A";
  f.feeds[0].newest->title = "Chapter\n1";
  f.feeds.push_back(f.feeds[0]);
  f.feeds[1].state = "error";
  f.feeds[1].report =
      "ERROR: the newest entry of feed https://publisher.example/b has no valid absolute URL: "
      "\"\x1b]0;x\x07\"\nsecond line";
  conclude(f);
  const std::string text = render_text(f, false);
  EXPECT_NE(text.find("title   \"Series \\x1b[2J A\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("newest  \"Chapter\\x0a1\"  https://publisher.example/a/1\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("has no valid absolute URL: \"\\x1b]0;x\\x07\"\n"), std::string::npos) << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  EXPECT_EQ(text.find('\x07'), std::string::npos);

  const std::string out = render_json(f);
  ASSERT_TRUE(out.ends_with("}\n"));
  const auto doc = nlohmann::json::parse(out);
  EXPECT_EQ(doc["feeds"][0]["title"], "Series \x1b[2J A");
  EXPECT_EQ(doc["feeds"][0]["newest"]["title"], "Chapter\n1");
  EXPECT_NE(doc["feeds"][1]["report"].get<std::string>().find("\x1b]0;x\x07"), std::string::npos);
}

// A multi-line report stays readable: every line under the state column,
// empty lines left empty.
TEST(Render, ReportLinesIndentedUnderTheStateColumn) {
  Findings f = healthy();
  f.files[1] = {"config.json", "error", std::nullopt,
                "ERROR: config.json could not be parsed:\n\nError(\"expected value\", line: 1, column: 1)"};
  f.feeds.clear();
  conclude(f);
  const std::string text = render_text(f, false);
  EXPECT_NE(text.find("  FAIL   config.json\n"
                      "         ERROR: config.json could not be parsed:\n"
                      "\n"
                      "         Error(\"expected value\", line: 1, column: 1)\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("  skip   not checked: config.json could not be used\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  FAIL   the bot would not start\n"), std::string::npos) << text;
}

}  // namespace

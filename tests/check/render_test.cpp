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
  f.files = {{"secrets.json", FileState::ok, std::nullopt, std::nullopt, 997, "0600"},
             {"config.json", FileState::ok, 1, std::nullopt, 997, "0644"},
             {"posts.json", FileState::ok, 0, std::nullopt, 997, "0600"}};
  f.working_directory = {997, "0700", Access::ok};
  f.login = {StepState::ok, "v3", "feedbot", std::nullopt, std::nullopt, std::nullopt};
  f.directory = {StepState::ok, "list", 1, std::nullopt};
  for (const char* name : {"qivwebnovel", "qivprepub", "qivlightnovel", "qivmanga", "qivanime"})
    f.communities.push_back({name, 0, {}, "no such community"});
  f.communities[3].id = 5;
  f.communities[3].note.reset();
  f.communities[3].feeds = {1};
  CheckedFeed feed;
  feed.position = 1;
  feed.feed_url = "http://feeds.example/a";
  feed.state = FeedState::post;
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
                       f.feeds[0].state = FeedState::posted;
                     },
                     true,
                     {"qivmanga: id 0, posts to it would be refused"}},
        // Without a directory nothing is known to be 0.
        ConcludeCase{"directory_skipped",
                     [](Findings& f) {
                       f.directory.state = StepState::skipped;
                       for (auto& c : f.communities) c.id.reset();
                       f.feeds[0].community_id.reset();
                     },
                     true,
                     {}},
        ConcludeCase{"feed_error",
                     [](Findings& f) { f.feeds[0].state = FeedState::error; },
                     true,
                     {"feed 1: the feed check would stop the bot"}},
        ConcludeCase{"file_and_login_errors",
                     [](Findings& f) {
                       f.files[1].state = FileState::error;
                       f.login.state = StepState::error;
                     },
                     false,
                     {"config.json: the bot would stop at start", "login: the bot would stop at start"}},
        ConcludeCase{
            "missing_store_starts", [](Findings& f) { f.files[2].state = FileState::missing; }, true, {}},
        // A file the bot cannot read stops it at start; one it cannot write, at its first save.
        ConcludeCase{
            "unreadable_secrets",
            [](Findings& f) { f.files[0].access = Access::unreadable; },
            false,
            {"secrets.json: the bot's user (uid 997) could not read it, the bot would stop at start"}},
        ConcludeCase{
            "unwritable_store_and_directory",
            [](Findings& f) {
              f.files[2].access = Access::unwritable;
              f.working_directory.access = Access::unwritable;
            },
            true,
            {"posts.json: the bot's user (uid 997) could not write it, the bot would stop at its first save",
             "working directory: the bot's user (uid 997) could not write in it, the bot would stop at its "
             "first save"}},
        // Readable by others is shown, but the bot runs.
        ConcludeCase{"exposed_secrets", [](Findings& f) { f.files[0].exposed = true; }, true, {}}),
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
  f.feeds[1].state = FeedState::error;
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

// The format a feed was read as, and the line the strict reading adds to a
// refused document's report: shown when found, left out of the JSON document
// when not.
TEST(Render, FormatAndHintOnlyWhenFound) {
  Findings f = healthy();
  const std::string plain = render_json(f);
  EXPECT_FALSE(nlohmann::json::parse(plain)["feeds"][0].contains("format"));
  EXPECT_FALSE(nlohmann::json::parse(plain)["feeds"][0].contains("hint"));
  EXPECT_EQ(render_text(f, false).find("format"), std::string::npos);

  f.feeds[0].format = "RSS 2.0";
  f.feeds.push_back(f.feeds[0]);
  f.feeds[1].format.reset();
  f.feeds[1].state = FeedState::error;
  f.feeds[1].hint = "Feed http://feeds.example/a reads as Atom 1.0 with FEEDPOSTER_FEED_FORMAT=any";
  f.feeds[1].report =
      "ERROR: feed http://feeds.example/a could not be parsed:\n\nError(\"expected value\", line: 1, column: "
      "1)";
  conclude(f);
  const std::string text = render_text(f, false);
  EXPECT_NE(text.find("            format  RSS 2.0\n            title   \"Series A\"\n"), std::string::npos)
      << text;
  EXPECT_NE(
      text.find("            Feed http://feeds.example/a reads as Atom 1.0 with FEEDPOSTER_FEED_FORMAT=any\n"
                "            ERROR: feed http://feeds.example/a could not be parsed:\n"),
      std::string::npos)
      << text;
  const auto doc = nlohmann::json::parse(render_json(f));
  EXPECT_EQ(doc["feeds"][0]["format"], "RSS 2.0");
  EXPECT_EQ(doc["feeds"][1]["hint"], *f.feeds[1].hint);
}

// A multi-line report stays readable: every line under the state column,
// empty lines left empty.
TEST(Render, ReportLinesIndentedUnderTheStateColumn) {
  Findings f = healthy();
  f.files[1].state = FileState::error;
  f.files[1].report =
      "ERROR: config.json could not be parsed:\n\nError(\"expected value\", line: 1, column: 1)";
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

// The kernel's rule on owner, group and mode bits, for the bot's user (uid
// 997, groups 997 and 50) and files of other owners: only the first class
// that applies counts, even when a later one would allow more.
TEST(May, OwnerThenGroupThenOthers) {
  const BotUser bot{997, {997, 50}};
  const struct {
    const char* name;
    BotUser user;
    Ownership file;
    std::uint32_t want;
    bool allowed;
  } cases[] = {
      {"owner_reads_0600", bot, {997, 0, 0600}, 4, true},
      {"owner_writes_0400_not", bot, {997, 0, 0400}, 2, false},
      {"owner_0066_not_even_with_group_and_other_bits", bot, {997, 997, 0066}, 4, false},
      {"root_owned_0600_not", bot, {0, 0, 0600}, 4, false},
      {"root_owned_0644_read", bot, {0, 0, 0644}, 4, true},
      {"root_owned_0644_write_not", bot, {0, 0, 0644}, 2, false},
      {"group_member_0640", bot, {0, 50, 0640}, 4, true},
      {"group_member_0604_not", bot, {0, 50, 0604}, 4, false},
      {"other_group_0640_not", bot, {0, 51, 0640}, 4, false},
      {"directory_0700_write_and_search", bot, {997, 997, 0700}, 3, true},
      {"directory_0600_no_search_not", bot, {997, 997, 0600}, 3, false},
      {"directory_0500_not", bot, {997, 997, 0500}, 3, false},
      {"read_and_write_0400_not", bot, {997, 997, 0400}, 6, false},
      {"root_may_always", BotUser{0, {0}}, {997, 997, 0000}, 6, true},
      {"no_groups_known_others_bits", BotUser{997, {}}, {0, 997, 0640}, 4, false},
  };
  for (const auto& c : cases) EXPECT_EQ(may(c.user, c.file, c.want), c.allowed) << c.name;
}

// The modes in the table, and their members in --json beside the earlier ones.
TEST(Render, AccessFindingsInTableAndJson) {
  Findings f = healthy();
  f.files[0] = {"secrets.json", FileState::ok, std::nullopt, std::nullopt, 0, "0644", Access::ok, true};
  f.files[1] = {"config.json", FileState::ok, 1, std::nullopt, 0, "0600", Access::unreadable, false};
  f.working_directory = {997, "0500", Access::unwritable};
  conclude(f);
  const std::string text = render_text(f, false);
  EXPECT_NE(
      text.find("  ok     posts.json  0 records\n"
                "  note   secrets.json: its group or others may read it (mode 0644): chmod 600 secrets.json\n"
                "  FAIL   config.json: the bot's user (uid 997) cannot read it (owner uid 0, mode 0600)\n"
                "  FAIL   working directory: the bot's user (uid 997), its owner, cannot write in it (mode "
                "0500)\n"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("  FAIL   the bot would not start\n"), std::string::npos) << text;

  const auto doc = nlohmann::json::parse(render_json(f));
  EXPECT_EQ(doc["files"][0], nlohmann::json::parse(R"({"file": "secrets.json", "state": "ok", "count": null,
      "report": null, "owner": 0, "mode": "0644", "access": "ok", "exposed": true})"));
  EXPECT_EQ(doc["files"][1]["access"], "unreadable");
  EXPECT_EQ(doc["working_directory"],
            nlohmann::json::parse(R"({"owner": 997, "mode": "0500", "access": "unwritable"})"));
  EXPECT_EQ(doc["login"]["state"], "ok");
  EXPECT_EQ(doc["feeds"][0]["state"], "post");
}

}  // namespace

// End-to-end runs of the run-time settings: the one feedposter binary with
// FEEDPOSTER_* variables in its environment, against the stand-in instance
// (tests/support/lemmy_standin.py) in each Lemmy mode the setting fits.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "fixture.h"

namespace {

using namespace e2e;
using namespace e2e::fixture;
using nlohmann::json;
namespace fs = std::filesystem;

// The instance calls in arrival order, "METHOD target", tunnels left out.
std::vector<std::string> instance_calls(const StandIn& standin) {
  std::vector<std::string> calls;
  for (const auto& r : standin.requests())
    if (r.server == "lemmy" && r.method != "CONNECT") calls.push_back(r.method + " " + r.target);
  return calls;
}

std::string chapter_url(int n) { return "https://publisher.example/series/ch-" + std::to_string(n); }

// `n` chapters, newest first: item i is "Chapter n-i" at chapter_url(n-i).
std::vector<Item> chapters(int n) {
  std::vector<Item> items;
  for (int i = n; i >= 1; --i) items.push_back({"Chapter " + std::to_string(i), chapter_url(i)});
  return items;
}

// A loopback port that takes connections (the kernel completes them) and
// never answers: no accept, no read.
class SilentPort {
 public:
  SilentPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      throw std::runtime_error("no loopback socket");
    port_ = ntohs(address.sin_port);
  }
  ~SilentPort() { ::close(fd_); }
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;
  [[nodiscard]] std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + std::string(path);
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class SettingsRun : public Lemmy019 {
 protected:
  Bot& run_with(const std::vector<std::string>& env) {
    bot.reset();
    bot.emplace(work, *standin, env);
    return *bot;
  }

  // The first cycle with `env` set: the loop line, `feeds` feed requests and
  // `posts` posts, then a second for anything that should not come. Leaves
  // the bot killed.
  void cycle_with(const std::vector<std::string>& env, std::size_t feeds, std::size_t posts) {
    run_with(env);
    ASSERT_TRUE(bot->wait_for_output("Started loop at")) << bot->out() << bot->err();
    ASSERT_TRUE(bot->wait_until([&] { return standin->feed_requests().size() >= feeds; }, 60s)) << bot->err();
    ASSERT_TRUE(bot->wait_until([&] { return standin->posts().size() >= posts; }, 30s)) << bot->err();
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(bot->running()) << bot->err();
    bot->kill();
  }

  // Waits for the bot to stop with 101 and `err` on standard error.
  void expect_stop(const std::string& err) {
    ASSERT_TRUE(bot->wait_exit(60s)) << bot->out();
    EXPECT_EQ(bot->exit_code(), 101);
    EXPECT_EQ(bot->err(), err);
  }
};

// ---- values the program refuses at start

struct BadValue {
  std::string name;
  std::string env;  // NAME=VALUE
  std::string err;  // the whole standard error
};
void PrintTo(const BadValue& row, std::ostream* os) { *os << row.name; }

class SettingsBadValue : public SettingsRun, public testing::WithParamInterface<BadValue> {};

// An empty or malformed value stops the bot before it reads a file, opens
// posts.json or sends anything.
TEST_P(SettingsBadValue, StopsWith101BeforeAnythingIsReadOrSent) {
  const BadValue& c = GetParam();
  start_standin({});
  write_files({feed("a.json")});
  put("a.json", "Feed A", {{"Chapter 1", u1}});
  run_with({c.env});
  expect_stop(c.err + "\n");
  EXPECT_EQ(bot->out(), "");
  EXPECT_TRUE(standin->requests().empty());
  EXPECT_FALSE(fs::exists(work / "posts.json"));
}

const std::string url_expected =
    "\". Expected https://HOST or https://HOST:PORT, with no path and no trailing slash.";
const std::string link_expected = "; expected an absolute URL without spaces or \")\" (the ";
const std::string bytes_expected = "; expected a positive whole number of bytes, at most 18 digits.";
const std::string names_expected =
    "; expected community names separated by commas, each once (lower-case letters, digits and _; "
    "NAME@INSTANCE with FEEDPOSTER_COMMUNITY_LOOKUP=name).";

INSTANTIATE_TEST_SUITE_P(
    Rows, SettingsBadValue,
    testing::Values(
        BadValue{"InstanceUrlEmpty",
                 "FEEDPOSTER_INSTANCE_URL=", "FEEDPOSTER_INSTANCE_URL is malformed: \"" + url_expected},
        BadValue{"InstanceUrlHttp", "FEEDPOSTER_INSTANCE_URL=http://lemmy.test",
                 "FEEDPOSTER_INSTANCE_URL is malformed: \"http://lemmy.test" + url_expected},
        BadValue{"InstanceUrlTrailingSlash", "FEEDPOSTER_INSTANCE_URL=https://lemmy.test/",
                 "FEEDPOSTER_INSTANCE_URL is malformed: \"https://lemmy.test/" + url_expected},
        BadValue{"InstanceUrlPortTooLarge", "FEEDPOSTER_INSTANCE_URL=https://lemmy.test:65536",
                 "FEEDPOSTER_INSTANCE_URL has a port outside 0..65535: 65536"},
        BadValue{"TokenHeaderEmpty",
                 "FEEDPOSTER_TOKEN_HEADER=", "FEEDPOSTER_TOKEN_HEADER is \"\"; expected ON or OFF."},
        BadValue{"TokenHeaderYes", "FEEDPOSTER_TOKEN_HEADER=yes",
                 "FEEDPOSTER_TOKEN_HEADER is \"yes\"; expected ON or OFF."},
        // Words are taken in any case ("Name" is name); a word that is none is refused.
        BadValue{"CommunityLookupUnknownWord", "FEEDPOSTER_COMMUNITY_LOOKUP=Names",
                 "FEEDPOSTER_COMMUNITY_LOOKUP is \"Names\"; expected list (the community list) or name (one "
                 "lookup per community name)."},
        BadValue{
            "RedditUrlRelative", "FEEDPOSTER_REDDIT_URL=reddit.com/r/x",
            "FEEDPOSTER_REDDIT_URL is \"reddit.com/r/x\"" + link_expected + "Reddit link of the post body)."},
        BadValue{"DiscordUrlEmpty", "FEEDPOSTER_DISCORD_URL=",
                 "FEEDPOSTER_DISCORD_URL is \"\"" + link_expected + "Discord link of the post body)."},
        BadValue{"DiscordUrlParenthesis", "FEEDPOSTER_DISCORD_URL=https://discord.gg/a)b",
                 "FEEDPOSTER_DISCORD_URL is \"https://discord.gg/a)b\"" + link_expected +
                     "Discord link of the post body)."},
        BadValue{"MaxBodyBytesEmpty",
                 "FEEDPOSTER_MAX_BODY_BYTES=", "FEEDPOSTER_MAX_BODY_BYTES is \"\"" + bytes_expected},
        BadValue{"MaxBodyBytesZero", "FEEDPOSTER_MAX_BODY_BYTES=0",
                 "FEEDPOSTER_MAX_BODY_BYTES is \"0\"" + bytes_expected},
        BadValue{"MaxBodyBytesUnit", "FEEDPOSTER_MAX_BODY_BYTES=64k",
                 "FEEDPOSTER_MAX_BODY_BYTES is \"64k\"" + bytes_expected},
        BadValue{"MaxBodyBytesNineteenDigits", "FEEDPOSTER_MAX_BODY_BYTES=1000000000000000000",
                 "FEEDPOSTER_MAX_BODY_BYTES is \"1000000000000000000\"" + bytes_expected},
        BadValue{"CommunitiesEmpty",
                 "FEEDPOSTER_COMMUNITIES=", "FEEDPOSTER_COMMUNITIES is \"\"" + names_expected},
        BadValue{"CommunitiesEmptyName", "FEEDPOSTER_COMMUNITIES=novels,,manga",
                 "FEEDPOSTER_COMMUNITIES is \"novels,,manga\"" + names_expected},
        BadValue{"CommunitiesRepeated", "FEEDPOSTER_COMMUNITIES=novels,manga,novels",
                 "FEEDPOSTER_COMMUNITIES is \"novels,manga,novels\"" + names_expected},
        BadValue{"CommunitiesUpperCase", "FEEDPOSTER_COMMUNITIES=Novels",
                 "FEEDPOSTER_COMMUNITIES is \"Novels\"" + names_expected},
        BadValue{"CommunitiesFederatedWithTheList", "FEEDPOSTER_COMMUNITIES=novels@elsewhere.example",
                 "FEEDPOSTER_COMMUNITIES is \"novels@elsewhere.example\"" + names_expected},
        BadValue{"FeedFailureUnknownWord", "FEEDPOSTER_FEED_FAILURE=Skipped",
                 "FEEDPOSTER_FEED_FAILURE is \"Skipped\"; expected stop or skip."},
        BadValue{"FeedFailureEmpty",
                 "FEEDPOSTER_FEED_FAILURE=", "FEEDPOSTER_FEED_FAILURE is \"\"; expected stop or skip."},
        BadValue{"NewEntriesEvery", "FEEDPOSTER_NEW_ENTRIES=every",
                 "FEEDPOSTER_NEW_ENTRIES is \"every\"; expected newest or all."},
        BadValue{"FeedFormatJson", "FEEDPOSTER_FEED_FORMAT=json",
                 "FEEDPOSTER_FEED_FORMAT is \"json\"; expected strict, jsonfeed or any."},
        BadValue{"FetchFast", "FEEDPOSTER_FETCH=fast",
                 "FEEDPOSTER_FETCH is \"fast\"; expected exact or polite."},
        BadValue{"LemmyApiV5", "FEEDPOSTER_LEMMY_API=v5",
                 "FEEDPOSTER_LEMMY_API is \"v5\"; expected v3 (Lemmy 0.18 to 1.0) or v4 (Lemmy 1.0)."}),
    [](const auto& row) { return row.param.name; });

// ---- the instance URL, the post body's links

// Another instance URL, here with a port, is where every call goes: the
// tunnel and the Host header name it, and the post goes through it.
TEST_F(SettingsRun, InstanceUrlWithAPortIsWhereTheBotLogsInAndPosts) {
  start_standin({});
  write_files({feed("a.json")});
  put("a.json", "Feed A", {{"Chapter 1", u1}});
  cycle_with({"FEEDPOSTER_INSTANCE_URL=https://lemmy.test:8443"}, 1, 1);
  EXPECT_EQ(bot->out(), first_cycle_output(bot->out(), {"Chapter 1"}));
  EXPECT_EQ(bot->err(), "");
  const auto all = standin->requests();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all[0].method, "CONNECT");
  EXPECT_EQ(all[0].target, "lemmy.test:8443");
  EXPECT_EQ(instance_calls(*standin),
            (std::vector<std::string>{"POST /api/v3/user/login",
                                      "GET /api/v3/community/list?auth=" + std::string(token),
                                      "POST /api/v3/post"}));
  for (const auto& r : all)
    if (r.server == "lemmy" && r.method != "CONNECT") {
      EXPECT_EQ(r.header("Host"), "lemmy.test:8443");
    }
  EXPECT_EQ(post_bodies(), std::vector<std::string>{create_post("Chapter 1", 5, u1)});
  EXPECT_EQ(posts_json(), pretty({{"Feed A", u1}}));
}

TEST_F(SettingsRun, RedditAndDiscordUrlsAreThePostBodysLinks) {
  start_standin({});
  write_files({feed("a.json")});
  put("a.json", "Feed A", {{"Chapter 1", u1}});
  cycle_with({"FEEDPOSTER_REDDIT_URL=https://old.reddit.com/r/qiv/?sort=new",
              "FEEDPOSTER_DISCORD_URL=https://discord.gg/Qiv8xYz"},
             1, 1);
  const auto posts = standin->posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(json::parse(posts[0].body).at("body"),
            "[Reddit](https://old.reddit.com/r/qiv/?sort=new)\n\n[Discord](https://discord.gg/Qiv8xYz)");
  EXPECT_EQ(bot->err(), "");
}

// ---- the token header and the community lookup, on each instance they fit

struct InstanceCase {
  std::string name;
  std::string version;           // the stand-in's Lemmy version
  std::vector<std::string> env;  // FEEDPOSTER_TOKEN_HEADER and FEEDPOSTER_COMMUNITY_LOOKUP
  std::vector<std::string> calls;
  bool bearer;              // every call after the login carries the token in a header
  std::string err;          // the whole standard error
  std::string posts_after;  // posts.json at the end
};
void PrintTo(const InstanceCase& row, std::ostream* os) { *os << row.name; }

class SettingsInstance : public SettingsRun, public testing::WithParamInterface<InstanceCase> {};

TEST_P(SettingsInstance, SendsTheTokenAndFindsTheCommunitiesAsSet) {
  const InstanceCase& c = GetParam();
  start_lemmy(c.version, {}, {});
  write_files({feed("a.json")});
  put("a.json", "Feed A", {{"Chapter 1", u1}});
  cycle_with(c.env, 1, 1);
  EXPECT_EQ(bot->out(), first_cycle_output(bot->out(), {"Chapter 1"}));
  EXPECT_EQ(bot->err(), c.err);
  EXPECT_EQ(instance_calls(*standin), c.calls);
  for (const std::string& body : post_bodies()) EXPECT_EQ(body, create_post("Chapter 1", 5, u1));
  const auto expected = c.bearer ? std::optional<std::string>("Bearer " + std::string(token)) : std::nullopt;
  for (const auto& r : standin->requests())
    if (r.server == "lemmy" && r.method != "CONNECT" && r.target != "/api/v3/user/login") {
      EXPECT_EQ(r.header("Authorization"), expected) << r.target;
    }
  EXPECT_EQ(posts_json(), c.posts_after);
}

std::vector<std::string> lookups(std::string_view auth) {
  std::vector<std::string> calls{"POST /api/v3/user/login"};
  for (const char* name : {"qivwebnovel", "qivprepub", "qivlightnovel", "qivmanga", "qivanime"})
    calls.push_back("GET /api/v3/community?name=" + std::string(name) + std::string(auth));
  calls.push_back("POST /api/v3/post");
  return calls;
}
// After a 401, one new login and the post once more.
std::vector<std::string> with_new_login(std::vector<std::string> calls) {
  calls.insert(calls.end(), {"POST /api/v3/user/login", "POST /api/v3/post"});
  return calls;
}
const std::string refused_401 =
    "Lemmy 0.19 and 1.0 need FEEDPOSTER_TOKEN_HEADER=ON FEEDPOSTER_COMMUNITY_LOOKUP=name\n"
    "Post \"Chapter 1\" was refused: status 401, incorrect_login\n";
const std::vector<std::string> header_name = {"FEEDPOSTER_TOKEN_HEADER=ON",
                                              "FEEDPOSTER_COMMUNITY_LOOKUP=name"};
const std::vector<std::string> name_only = {"FEEDPOSTER_COMMUNITY_LOOKUP=name"};

INSTANTIATE_TEST_SUITE_P(Rows, SettingsInstance,
                         testing::Values(InstanceCase{"Lemmy019HeaderAndName", "0.19", header_name,
                                                      lookups(""), true, "", pretty({{"Feed A", u1}})},
                                         InstanceCase{"Lemmy10HeaderAndName", "1.0", header_name, lookups(""),
                                                      true, "", pretty({{"Feed A", u1}})},
                                         // The token in the query alone: 0.19 and 1.0 answer the lookups as
                                         // to anyone and refuse the post, also after a new login; its entry
                                         // waits in no record.
                                         InstanceCase{"Lemmy019NameWithoutHeader", "0.19", name_only,
                                                      with_new_login(lookups("&auth=" + std::string(token))),
                                                      false, refused_401, "[]"},
                                         InstanceCase{"Lemmy10NameWithoutHeader", "1.0", name_only,
                                                      with_new_login(lookups("&auth=" + std::string(token))),
                                                      false, refused_401, "[]"},
                                         // Lemmy 0.18 reads the token from the query or the post's member:
                                         // with the header the list is asked for without it.
                                         InstanceCase{"Lemmy018HeaderAndList",
                                                      "0.18",
                                                      {"FEEDPOSTER_TOKEN_HEADER=on"},
                                                      {"POST /api/v3/user/login",
                                                       "GET /api/v3/community/list", "POST /api/v3/post"},
                                                      true,
                                                      "",
                                                      pretty({{"Feed A", u1}})}),
                         [](const auto& row) { return row.param.name; });

// The header without the lookup by name: Lemmy 0.19's list, with its zoned
// times, is no list these settings read. The stop names the settings 0.19
// needs, as it does without the header.
TEST_F(SettingsRun, HeaderWithTheListAgainstLemmy019StopsWithTheHint) {
  start_019({}, {});
  write_files({});
  run_with({"FEEDPOSTER_TOKEN_HEADER=ON"});
  ASSERT_TRUE(bot->wait_exit(60s)) << bot->out();
  EXPECT_EQ(bot->exit_code(), 101);
  EXPECT_EQ(bot->out(), std::string(user) + "\n");
  const auto list = standin->api("GET", "/api/v3/community/list");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].target, "/api/v3/community/list");
  EXPECT_EQ(list[0].header("Authorization"), "Bearer " + std::string(token));
  const std::string hint = std::string(refused_401.substr(0, refused_401.find('\n') + 1));
  const std::string err = bot->err();
  EXPECT_TRUE(err.find("\", expected a date-time without zone (trailing input)\", line: 1, column: ") !=
              std::string::npos)
      << err;
  EXPECT_TRUE(err.starts_with(hint)) << err;
  EXPECT_EQ(count(err, "\n"), 2u) << err;
}

// The body limit holds for the instance's answers too: a community list over
// it stops the bot at start, the token kept out of the report.
TEST_F(SettingsRun, CommunityListOverTheBodyLimitStopsAtStart) {
  start_standin({});
  write_files({});
  run_with({"FEEDPOSTER_MAX_BODY_BYTES=1000"});
  expect_stop(
      "error reading response body for url (https://lemmy.test/api/v3/community/list?auth=REDACTED): "
      "response "
      "body is larger than 1000 bytes\n");
  EXPECT_EQ(bot->out(), std::string(user) + "\n");
}

// ---- other community names

// Names of the operator's own communities, a federated one among them: the
// lookups ask for exactly those, and the post goes to the configured one.
TEST_F(SettingsRun, OtherCommunityNamesAreLookedUpAndPostedTo) {
  start_019(
      {{"directory", {{5, "qivmanga"}, {11, "novels"}, {12, "manga_2"}, {13, "anime", {{"local", false}}}}}},
      {});
  write_files({{standin->feed_url("a.json"), "manga_2", "novels"},
               {standin->feed_url("b.json"), "anime@elsewhere.example", "novels"}});
  put("a.json", "Feed A", {{"Chapter 1", u1}});
  put("b.json", "Feed B", {{"Episode 1", v1}});
  run_bearer_name_bot({"FEEDPOSTER_COMMUNITIES=novels,manga_2,anime@elsewhere.example"});
  ASSERT_TRUE(bot->wait_until([&] { return standin->posts().size() >= 2; }, 30s)) << bot->err();
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(bot->running()) << bot->err();
  bot->kill();
  EXPECT_EQ(instance_calls(*standin),
            (std::vector<std::string>{"POST /api/v3/user/login", "GET /api/v3/community?name=novels",
                                      "GET /api/v3/community?name=manga_2",
                                      "GET /api/v3/community?name=anime%40elsewhere.example",
                                      "POST /api/v3/post", "POST /api/v3/post"}));
  EXPECT_EQ(post_bodies(),
            (std::vector<std::string>{create_post("Chapter 1", 12, u1), create_post("Episode 1", 13, v1)}));
  EXPECT_EQ(bot->out(), first_cycle_output(bot->out(), {"Chapter 1", "Episode 1"}));
  EXPECT_EQ(bot->err(), "");
  EXPECT_EQ(posts_json(), pretty({{"Feed A", u1}, {"Feed B", v1}}));
}

// A name config.json holds that the settings do not: the parse report lists
// the configured names, before the login.
TEST_F(SettingsRun, CommunityNameOutsideTheSettingsIsAParseReport) {
  start_019({}, {});
  write_files({{standin->feed_url("a.json"), "qivmanga", "novels"}});
  run_bearer_name_bot({"FEEDPOSTER_COMMUNITIES=novels,manga_2"});
  expect_stop(
      "ERROR: config.json could not be parsed:\n\nError(\"unknown variant `qivmanga`, expected `novels` or "
      "`manga_2`\", line: 5, column: 29)\n");
  EXPECT_EQ(bot->out(), "");
  EXPECT_TRUE(standin->requests().empty());
}

// ---- feeds that fail: stop or skip

struct FailureCase {
  std::string name;
  std::string bytes;             // the bad feed's body; "" = none served (the feed server's 404 page)
  std::string content_type;      // its Content-Type; "" = the feed server's default
  bool silent;                   // the bad feed is a port that never answers
  std::vector<std::string> env;  // besides FEEDPOSTER_FEED_FAILURE=skip
  std::string line;              // what follows "Feed URL was skipped: ", URL for the bad feed's
};
void PrintTo(const FailureCase& row, std::ostream* os) { *os << row.name; }

// An instance list short enough for the small body limits of these tests.
const json one_community = {{"communities", json::array({{{"names", {{5, "qivmanga"}}}}})}};
const std::string small_limit = "FEEDPOSTER_MAX_BODY_BYTES=1000";
const std::string big_body = std::string(999, ' ') + "{}";  // one byte over

std::string doc(std::string_view title, const std::vector<Item>& items) {
  return feed_document(title, items).dump(2);
}

std::string with_url(std::string text, std::string_view url) {
  for (auto at = text.find("URL"); at != std::string::npos; at = text.find("URL", at + url.size()))
    text.replace(at, 3, url);
  return text;
}

class SettingsSkip : public SettingsRun, public testing::WithParamInterface<FailureCase> {};

// The bad feed between two good ones: one line for it, the good feeds' posts
// in order, and records for the good feeds only.
TEST_P(SettingsSkip, ReportsTheBadFeedInOneLineAndPostsTheOthers) {
  const FailureCase& c = GetParam();
  const SilentPort silent;
  start_standin(one_community);
  const std::string bad_url = c.silent ? silent.url("feed.json") : standin->feed_url("bad.json");
  // The bad feed's title holds a record, which stays as it is.
  write_files({feed("a.json"), {bad_url}, feed("c.json")}, pretty({{"Feed B", u2}}));
  put("a.json", "Feed A", {{"Chapter 1", u1}});
  if (!c.bytes.empty()) standin->put_feed("bad.json", c.bytes, c.content_type);
  put("c.json", "Feed C", {{"Chapter 3", u3}});
  std::vector<std::string> env = c.env;
  env.push_back("FEEDPOSTER_FEED_FAILURE=skip");
  cycle_with(env, c.silent ? 2 : 3, 2);
  EXPECT_EQ(bot->out(), first_cycle_output(bot->out(), {"Chapter 1", "Chapter 3"}));
  EXPECT_EQ(bot->err(), "Feed " + bad_url + " was skipped: " + with_url(c.line, bad_url) + "\n");
  EXPECT_EQ(post_bodies(),
            (std::vector<std::string>{create_post("Chapter 1", 5, u1), create_post("Chapter 3", 5, u3)}));
  EXPECT_EQ(posts_json(), pretty({{"Feed B", u2}, {"Feed A", u1}, {"Feed C", u3}}));
}

const std::string unparsed =
    "ERROR: feed URL could not be parsed: Error(\"expected value\", line: 1, column: 1)";
const std::string too_large =
    "error reading response body for url (URL): response body is larger than 1000 bytes";

INSTANTIATE_TEST_SUITE_P(
    Rows, SettingsSkip,
    testing::Values(FailureCase{"NotFoundPage", "", "", false, {}, "status 404; " + unparsed},
                    FailureCase{"HtmlPage",
                                "<!DOCTYPE html>\n<html><body><h1>Releases</h1></body></html>\n",
                                "text/html; charset=utf-8",
                                false,
                                {},
                                "status 200; " + unparsed},
                    FailureCase{
                        "BodyOverTheLimit", big_body, "", false, {small_limit}, "status 200; " + too_large},
                    // The client's time limit is 30 s: this row takes about 35 s.
                    FailureCase{"NoAnswer",
                                "",
                                "",
                                true,
                                {},
                                "no answer; error sending request for url (URL): operation timed out"}),
    [](const auto& row) { return row.param.name; });

// The default, stop: the first bad feed ends the bot before any post, and
// the feeds after it are not fetched. A body of exactly the limit is read.
TEST_F(SettingsRun, BodyOverTheLimitStopsTheBotByDefault) {
  start_standin(one_community);
  write_files({feed("a.json"), feed("big.json"), feed("c.json")});
  // A feed of exactly the limit is read.
  std::string a = doc("Feed A", {{"Chapter 1", u1}});
  ASSERT_LT(a.size(), 1000u);
  a.append(1000 - a.size(), '\n');
  standin->put_feed("a.json", a);
  standin->put_feed("big.json", big_body);
  put("c.json", "Feed C", {{"Chapter 3", u3}});
  run_with({small_limit});
  expect_stop(with_url(too_large, standin->feed_url("big.json")) + "\n");
  EXPECT_EQ(bot->out(), first_cycle_output(bot->out(), {}));
  EXPECT_EQ(standin->feed_requests().size(), 2u);
  EXPECT_TRUE(standin->posts().empty());
  EXPECT_EQ(posts_json(), "");
}

// ---- all new entries

struct EntriesCase {
  std::string name;
  int items;                            // chapters(items) in the feed
  std::optional<std::string> recorded;  // the record's URL before the cycle
  std::vector<int> posted;              // chapter numbers, in posting order
  std::string recorded_after;
};
void PrintTo(const EntriesCase& row, std::ostream* os) { *os << row.name; }

class SettingsAllEntries : public SettingsRun, public testing::WithParamInterface<EntriesCase> {};

TEST_P(SettingsAllEntries, PostsTheEntriesAfterTheRecordedOneOldestFirst) {
  const EntriesCase& c = GetParam();
  start_standin({});
  write_files({feed("f.json")}, c.recorded ? std::optional(pretty({{"Series", *c.recorded}})) : std::nullopt);
  put("f.json", "Series", chapters(c.items));
  cycle_with({"FEEDPOSTER_NEW_ENTRIES=all"}, 1, c.posted.size());
  std::vector<std::string> titles, bodies;
  for (int n : c.posted) {
    const std::string title = "Chapter " + std::to_string(n);
    titles.push_back(title);
    bodies.push_back(create_post(title, 5, chapter_url(n)));
  }
  EXPECT_EQ(bot->out(), first_cycle_output(bot->out(), titles));
  EXPECT_EQ(post_bodies(), bodies);
  EXPECT_EQ(posts_json(), pretty({{"Series", c.recorded_after}}));
  EXPECT_EQ(bot->err(), "");
}

INSTANTIATE_TEST_SUITE_P(Rows, SettingsAllEntries,
                         testing::Values(
                             // Items 0..5 with the record at item 3: items 2, 1, 0.
                             EntriesCase{"ThreeNew", 6, chapter_url(3), {4, 5, 6}, chapter_url(6)},
                             EntriesCase{"NoRecordPostsTheNewestOnly", 6, std::nullopt, {6}, chapter_url(6)},
                             EntriesCase{"RecordedUrlNotInTheFeedPostsTheNewestOnly",
                                         6,
                                         "https://publisher.example/series/gone",
                                         {6},
                                         chapter_url(6)},
                             EntriesCase{"NewestAlreadyPosted", 6, chapter_url(6), {}, chapter_url(6)}),
                         [](const auto& row) { return row.param.name; });

// A post not accepted (a 503) holds back the later entries of its feed and
// the record goes back to the last entry accepted, so the next cycle sends
// the rest in order.
TEST_F(SettingsRun, AllEntriesAfterAPostNotAcceptedWaitForTheNextCycle) {
  start_standin({{"posts", json::array({{{"status", 200}}, {{"status", 503}}})}});
  write_files({feed("f.json")}, pretty({{"Series", chapter_url(3)}}));
  put("f.json", "Series", chapters(6));
  cycle_with({"FEEDPOSTER_NEW_ENTRIES=all"}, 1, 2);
  EXPECT_EQ(bot->out(), first_cycle_output(bot->out(), {"Chapter 4", "Chapter 5"}));
  EXPECT_EQ(bot->err(), "Post \"Chapter 5\" was refused: status 503, unknown\n");
  EXPECT_EQ(post_bodies(), (std::vector<std::string>{create_post("Chapter 4", 5, chapter_url(4)),
                                                     create_post("Chapter 5", 5, chapter_url(5))}));
  EXPECT_EQ(posts_json(), pretty({{"Series", chapter_url(4)}}));
}

// Twelve new entries: ten in the first cycle, the other two in the next
// (about 65 s).
TEST_F(SettingsRun, MoreThanTenNewEntriesTakeASecondCycle) {
  start_standin({});
  // Items 0..13 (chapters 14..1) with the record at item 12 (chapter 2).
  write_files({feed("f.json")}, pretty({{"Series", chapter_url(2)}}));
  put("f.json", "Series", chapters(14));
  run_with({"FEEDPOSTER_NEW_ENTRIES=all"});
  ASSERT_TRUE(bot->wait_until([&] { return standin->posts().size() >= 10; }, 30s)) << bot->err();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(standin->posts().size(), 10u);
  EXPECT_EQ(posts_json(), pretty({{"Series", chapter_url(12)}}));
  ASSERT_TRUE(bot->wait_until([&] { return standin->posts().size() >= 12; }, 80s)) << bot->err();
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(bot->running()) << bot->err();
  bot->kill();

  std::vector<std::string> bodies;
  std::string first, second;
  for (int n = 3; n <= 14; ++n) {
    bodies.push_back(create_post("Chapter " + std::to_string(n), 5, chapter_url(n)));
    (n <= 12 ? first : second) += "Posting: Chapter " + std::to_string(n) + "\n";
  }
  EXPECT_EQ(post_bodies(), bodies);
  const std::string out = bot->out();
  ASSERT_EQ(loop_starts(out).size(), 2u) << out;
  const auto at_second = out.rfind(clear_screen);
  EXPECT_EQ(out.substr(0, at_second), first_cycle_output(out, {}) + first);
  EXPECT_EQ(out.substr(out.find('\n', at_second) + 1), second);
  EXPECT_EQ(posts_json(), pretty({{"Series", chapter_url(14)}}));
  EXPECT_EQ(bot->err(), "");
}

// ---- JSON Feed 1.1 as a generator writes it

class SettingsJsonFeed : public SettingsRun {
 protected:
  void SetUp() override {
    SettingsRun::SetUp();
    start_standin({});
    write_files({feed("series.json"), feed("a.json")});
    standin->put_feed("series.json", read_file(test_support::data_dir() / "jsonfeed" / "series.json"));
    put("a.json", "Feed A", {{"Volume 1", v1}});
  }
};

// Without url, summary and author, the generator's document is no feed the
// strict reading takes: the report says so, after the line naming the setting
// that reads it.
TEST_F(SettingsJsonFeed, StrictReadingRefusesIt) {
  run_with({});
  expect_stop("Feed " + standin->feed_url("series.json") +
              " reads as JSON Feed 1.1 with FEEDPOSTER_FEED_FORMAT=any\n" + "ERROR: feed " +
              standin->feed_url("series.json") +
              " could not be parsed:\n\nError(\"missing field `url`\", line: 20, column: 5)\n");
  EXPECT_EQ(bot->out(), first_cycle_output(bot->out(), {}));
  EXPECT_TRUE(standin->posts().empty());
}

// The newest item has no url: the newest with one is posted. The strict
// document of the other feed reads as JSON Feed as well.
TEST_F(SettingsJsonFeed, JsonFeedReadingPostsTheNewestItemWithAUrl) {
  cycle_with({"FEEDPOSTER_FEED_FORMAT=jsonfeed"}, 2, 2);
  EXPECT_EQ(bot->out(), first_cycle_output(bot->out(), {"Chapter 2", "Volume 1"}));
  EXPECT_EQ(post_bodies(),
            (std::vector<std::string>{create_post("Chapter 2", 5, u2), create_post("Volume 1", 5, v1)}));
  EXPECT_EQ(posts_json(), pretty({{"Series", u2}, {"Feed A", v1}}));
  EXPECT_EQ(bot->err(), "");
}

}  // namespace

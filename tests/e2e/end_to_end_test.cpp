// End-to-end runs of the real feedposter binary against the stand-in instance
// and its feed server (tests/support/lemmy_standin.py), all on loopback.
#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <thread>

#include "fixture.h"

namespace {

using namespace e2e;
using namespace e2e::fixture;
using nlohmann::json;
namespace fs = std::filesystem;

// ---- start-up and login

TEST_F(EndToEnd, StartUpLogsInLoadsCommunitiesAndAnnouncesTheCycle) {
  // With no feed configured, the bot still logs in, loads its communities and runs a cycle, so the
  // output and the request list below can be checked whole rather than searched for fragments.
  start_standin({});
  write_files({});
  run_bot();
  ASSERT_TRUE(bot->wait_for_output("Started loop at")) << bot->err();
  // The text "[]" shows that the first cycle reached its save, because posts.json is created empty
  // at start and holds "" until then. The half second after it gives an unwanted extra request or
  // line time to appear before the exact checks.
  ASSERT_TRUE(bot->wait_until([&] { return fs::exists(work / "posts.json") && posts_json() == "[]"; }, 10s));
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(bot->running()) << bot->err();
  bot->kill();
  // Taken right after the kill, so the time in the loop line should lie a few seconds back at
  // most. The limit of 10 s leaves room for a slow machine.
  const int seen = utc_seconds_now();

  const std::string out = bot->out();
  const auto starts = loop_starts(out);
  // An ASSERT rather than an EXPECT, because starts[0] is read next and would be out of range if
  // no loop line was printed.
  ASSERT_EQ(starts.size(), 1u) << out;
  EXPECT_LE(clock_distance(starts[0], seen), 10);
  EXPECT_EQ(out, first_cycle_output(out, {}));
  EXPECT_EQ(count(out, "TODO: Etag list"), 1u);
  EXPECT_EQ(bot->err(), "");

  // Login, then the community list, in one tunnel to the instance.
  const auto all = standin->requests();
  // Three requests mean one tunnel, one login and one list. A bot that opened a new connection for
  // the list would show a second CONNECT and make four.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].method, "CONNECT");
  EXPECT_EQ(all[0].target, "lemmy.test:443");

  const auto& login = all[1];
  EXPECT_EQ(login.method, "POST");
  EXPECT_EQ(login.target, "/api/v3/user/login");
  EXPECT_EQ(login.body,
            "{\"username_or_email\":\"feedbot\",\"password\":\"s3cr\\\"et pa55\\n\xc3\xa9t\xc3\xa9\"}");
  EXPECT_EQ(login.header("Content-Type"), "application/json");
  EXPECT_EQ(login.header("Accept"), "*/*");
  EXPECT_EQ(login.header("Host"), "lemmy.test");
  EXPECT_EQ(login.header("User-Agent"), std::nullopt);
  EXPECT_EQ(login.header("Accept-Encoding"), std::nullopt);
  // The length counts bytes, not characters: the two accented letters of the password take two
  // bytes apiece, so a count of characters would cut the body short.
  EXPECT_EQ(login.header("Content-Length"), std::to_string(login.body.size()));

  const auto& list = all[2];
  EXPECT_EQ(list.method, "GET");
  EXPECT_EQ(list.target, "/api/v3/community/list?auth=" + std::string(token));
  EXPECT_EQ(list.body, "");
  // A GET has no body, so a content type left over from the login on the same connection would be
  // an error.
  EXPECT_EQ(list.header("Content-Type"), std::nullopt);
  // Equal connection numbers prove that the login's connection was used again. The value 1 for tls
  // fits this: the test of the first cycle expects 2 and 3 for the posts that open connections of
  // their own.
  EXPECT_EQ(list.conn, login.conn);
  EXPECT_EQ(list.tls, 1);

  // Standard output and standard error are searched together. The piece "pa55" has no character
  // that needs escaping, so it would be found whether the password leaked raw or in its JSON form.
  EXPECT_EQ(count(out + bot->err(), token), 0u);
  EXPECT_EQ(count(out + bot->err(), "pa55"), 0u);
}

// One way for the login to fail, with the exact text it must leave on both streams. A null answer
// stands for a tunnel that is refused with 403, so that the login request is not sent at all.
struct LoginCase {
  std::string name;
  json answer;
  // Filled where an answer with a status other than 200 arrived, as "Error Code: 401". It stays
  // empty when the status was 200 or when no answer came.
  std::string out_after_user;  // what follows the user-name line
  std::string err;             // the whole standard error
};
// GoogleTest finds this function by the type of its argument and prints the row's name in failure
// messages, instead of a dump of the struct.
void PrintTo(const LoginCase& row, std::ostream* os) { *os << row.name; }

class LoginFailure : public EndToEnd, public testing::WithParamInterface<LoginCase> {};

TEST_P(LoginFailure, StopsWith101AndNeverAsksForCommunities) {
  const LoginCase& c = GetParam();
  // The null row can't be scripted as a login answer, because the failure comes earlier, at the
  // CONNECT that opens the tunnel.
  if (c.answer.is_null())
    start_standin({{"connect_status", 403}});
  else
    start_standin({{"login", c.answer}});
  write_files({});
  run_bot();
  ASSERT_TRUE(bot->wait_exit(40s)) << bot->out();
  EXPECT_EQ(bot->exit_code(), 101);
  // The user name is printed before the login is tried, so it is there in all rows. An exact
  // comparison also proves that no loop line follows.
  EXPECT_EQ(bot->out(), std::string(user) + "\n" + c.out_after_user);
  EXPECT_EQ(bot->err(), c.err);
  EXPECT_EQ(count(bot->err(), "pa55"), 0u);
  // One request, not more, shows that a failed login isn't repeated, even when the connection is
  // dropped without an answer. With the tunnel refused the count is 0, as the password never left
  // the bot.
  EXPECT_EQ(standin->api("POST", "/api/v3/user/login").size(), c.answer.is_null() ? 0u : 1u);
  EXPECT_TRUE(standin->api("GET", "/api/v3/community/list").empty());
}

const std::string jwt_refused = "JWT Token could not be acquired\n";
// Begins the report when an answer with status 200 came but its body could not be read; the
// parser's own message follows.
const std::string login_report =
    "error decoding response body for url (https://lemmy.test/api/v3/user/login): ";
// Begins the report when no answer came at all; the connection library's message follows.
const std::string login_sent = "error sending request for url (https://lemmy.test/api/v3/user/login): ";

// Success needs exactly status 200 and a token: 201 with a complete body is refused, and a null or
// missing jwt ends in the same message. The parser's columns count from 1 in the body as sent. The
// malformed body is cut off after 43 characters, so the error is at column 43. The body {"jwt":
// "abc"} is 14 characters long with the space after the colon, and the missing field is noticed at
// its closing brace, column 14.
INSTANTIATE_TEST_SUITE_P(
    Rows, LoginFailure,
    testing::Values(
        LoginCase{"Unauthorized",
                  {{"status", 401}, {"body", {{"error", "incorrect_login"}}}},
                  "Error Code: 401\n",
                  "Login was refused: status 401, incorrect_login\n" + jwt_refused},
        LoginCase{"RateLimited",
                  {{"status", 400}, {"body", {{"error", "rate_limit_error"}}}},
                  "Error Code: 400\n",
                  "Login was refused: status 400, rate_limit_error\n" + jwt_refused},
        LoginCase{"NotFound",
                  {{"status", 404}, {"raw", "404: FileNotFound"}},
                  "Error Code: 404\n",
                  "Login was refused: status 404\n" + jwt_refused},
        LoginCase{"CreatedIsNotOk",
                  {{"status", 201}, {"body", login_ok()["body"]}},
                  "Error Code: 201\n",
                  "Login was refused: status 201\n" + jwt_refused},
        LoginCase{
            "JwtNull",
            {{"status", 200},
             {"body", {{"jwt", nullptr}, {"registration_created", false}, {"verify_email_sent", true}}}},
            "",
            jwt_refused},
        LoginCase{"JwtMissing",
                  {{"status", 200}, {"body", {{"registration_created", true}, {"verify_email_sent", true}}}},
                  "",
                  jwt_refused},
        LoginCase{"MalformedBody",
                  {{"status", 200}, {"raw", R"({"jwt": "abc", "registration_created": fals)"}},
                  "",
                  login_report + "Error(\"EOF while parsing a value\", line: 1, column: 43)\n"},
        LoginCase{"NotALoginResponse",
                  {{"status", 200}, {"body", {{"jwt", "abc"}}}},
                  "",
                  login_report + "Error(\"missing field `registration_created`\", line: 1, column: 14)\n"},
        LoginCase{"NoResponse", {{"drop", true}}, "", login_sent + "Empty reply from server\n"},
        LoginCase{"TunnelRefused", nullptr, "", login_sent + "CONNECT tunnel failed, response 403\n"}),
    [](const auto& row) { return row.param.name; });

// ---- redirects of instance requests that would leave https

struct DowngradeCase {
  // Used as the last part of the test's name, so it must be unique among the rows and hold no
  // spaces or dashes.
  std::string name;
  std::string request;  // "METHOD /path" redirected to plain http
  // Decides the expected output: false means that the bot stops at the login, after the user name
  // alone; true means that the loop line and the "Posting:" line have been printed by then.
  bool posting;         // the stop comes in the first cycle's submission
  std::string err;      // the whole standard error
};
void PrintTo(const DowngradeCase& row, std::ostream* os) { *os << row.name; }

// Both rows use the same feed and redirect one request to the same path over plain http; the login
// carries the password and the post carries the token.
class InstanceDowngrade : public EndToEnd, public testing::WithParamInterface<DowngradeCase> {};

// The password and the token never travel in clear text: the bot stops instead.
TEST_P(InstanceDowngrade, IsRefusedAndNothingIsSentInClearText) {
  const DowngradeCase& c = GetParam();
  // Cuts the method off: in "POST /api/v3/post" the space is at index 4, so the path starts at
  // index 5 and reads "/api/v3/post".
  const std::string path = c.request.substr(c.request.find(' ') + 1);
  start_standin({{"redirects", {{c.request, "http://lemmy.test" + path}}}});
  write_files({feed("a.json")});
  put("a.json", "Feed A", {{"Chapter 1", u1}});
  run_bot();
  ASSERT_TRUE(bot->wait_exit(40s)) << bot->out();
  EXPECT_EQ(bot->exit_code(), 101);
  // The title is announced before its post is sent, so in the posting row "Chapter 1" shows up
  // although the post was then stopped by the redirect.
  EXPECT_EQ(bot->out(), c.posting ? first_cycle_output(bot->out(), {"Chapter 1"}) : std::string(user) + "\n");
  EXPECT_EQ(bot->err(), c.err);
  EXPECT_EQ(count(bot->out() + bot->err(), "pa55"), 0u);
  for (const auto& r : standin->requests())
    EXPECT_EQ(r.target.rfind("http://", 0), std::string::npos) << r.target;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, InstanceDowngrade,
    testing::Values(
        DowngradeCase{
            "Login", "POST /api/v3/user/login", false,
            "error following redirect for url (https://lemmy.test/api/v3/user/login): redirect to a "
            "non-https URL refused (http://lemmy.test/api/v3/user/login)\n"},
        DowngradeCase{"Post", "POST /api/v3/post", true,
                      "error following redirect for url (https://lemmy.test/api/v3/post): redirect to a "
                      "non-https URL refused (http://lemmy.test/api/v3/post)\n"}),
    [](const auto& row) { return row.param.name; });

// ---- a start-up longer than 6 s: the first cycle reloads

TEST_F(EndToEnd, SlowStartUpReloadsConfigAndCommunitiesAtTheFirstCycle) {
  // The first list takes 7 s, which pushes the start-up past the 6 s after which the first cycle
  // reloads. The second list gives qivmanga the id 8 and its old id 5 to another community, so the
  // id in the post tells which list was used.
  start_standin({{"communities", json::array({{{"delay", 7}, {"names", {{5, "qivmanga"}}}},
                                              {{"names", {{5, "qivwebnovel"}, {8, "qivmanga"}}}}})}});
  // The bot starts with no feeds. The one it later posts from can only have come from the second
  // reading of config.json.
  write_files({});
  put("a.json", "Feed A", {{"Chapter 1", u1}});
  run_bot();
  // By the time the list is asked for, the login has been made with the first configuration. The
  // answer is held back for 7 s, and the new config.json must be written within that time.
  ASSERT_TRUE(bot->wait_until([&] { return !standin->api("GET", "/api/v3/community/list").empty(); }, 20s));
  write_file(work / "config.json", config_json({feed("a.json")}));
  ASSERT_TRUE(bot->wait_until([&] { return !standin->posts().empty(); }, 30s)) << bot->out() << bot->err();
  bot->kill();
  EXPECT_EQ(standin->api("GET", "/api/v3/community/list").size(), 2u);
  // Id 8 comes from the second list; the first list would have given 5. The entry itself proves
  // that the new configuration was read as well.
  EXPECT_EQ(post_bodies(), std::vector<std::string>{create_post("Chapter 1", 8, u1)});
  EXPECT_EQ(bot->out(), first_cycle_output(bot->out(), {"Chapter 1"}));
}

TEST_F(EndToEnd, ConfigMadeInvalidStopsAtTheReloadAfterTheLoopLine) {
  // The delay makes the first cycle reload its configuration, as in the test above, and gives the
  // test 7 s to put the broken file in place.
  start_standin({{"communities", json::array({{{"delay", 7}, {"names", {{5, "qivmanga"}}}}})}});
  write_files({feed("a.json")});
  put("a.json", "Feed A", {{"Chapter 1", u1}});
  run_bot();
  ASSERT_TRUE(bot->wait_until([&] { return !standin->api("GET", "/api/v3/community/list").empty(); }, 20s));
  // Valid JSON without a required member. The text is 13 characters long, and the missing field is
  // reported at the closing brace, column 13.
  write_file(work / "config.json", R"({"feeds": []})");
  ASSERT_TRUE(bot->wait_exit(30s)) << bot->out();
  EXPECT_EQ(bot->exit_code(), 101);
  // The loop line is printed before the reload, so it is expected here even though the cycle
  // fails.
  EXPECT_EQ(bot->out(), first_cycle_output(bot->out(), {}));
  EXPECT_EQ(loop_starts(bot->out()).size(), 1u);
  EXPECT_EQ(bot->err(),
            "ERROR: config.json could not be parsed:\n\nError(\"missing field `reddit_config`\", line: 1, "
            "column: 13)\n");
  // The feed of the first configuration is not fetched: a failed reload stops the bot instead of
  // letting it go on with the old settings.
  EXPECT_TRUE(standin->feed_requests().empty());
  EXPECT_EQ(posts_json(), "");
}

// ---- the community list

TEST_F(EndToEnd, InstanceCertificateOutsideTheTrustStoreIsRefused) {
  // The certificate is checked before any request goes through the tunnel, so a server the bot
  // can't verify does not get the password.
  start_standin({});
  write_files({});
  // A missing bundle path sends the client to the system's trust store, which
  // does not hold the stand-in's CA.
  bot.emplace(work, *standin,
              std::vector<std::string>{"SSL_CERT_FILE=" + (tmp.path() / "no-such-ca.pem").string()});
  ASSERT_TRUE(bot->wait_exit(40s)) << bot->out();
  EXPECT_EQ(bot->exit_code(), 101);
  EXPECT_EQ(bot->out(), std::string(user) + "\n");
  // The same opening as for a dropped connection, because to the bot both mean that the login
  // request got no answer.
  EXPECT_EQ(bot->err(), login_sent + "SSL certificate problem: unable to get local issuer certificate\n");
  const auto all = standin->requests();
  ASSERT_FALSE(all.empty());
  // The tunnel itself is opened in clear text and names only the host. It has to be there, or the
  // test would pass with a bot that failed before it reached the server's certificate.
  EXPECT_EQ(all[0].method, "CONNECT");
  EXPECT_TRUE(standin->api("POST", "/api/v3/user/login").empty());
}

struct TokenCase {
  std::string name;
  std::string token;
  // The same token as it must look in a URL.
  std::string query;
};
void PrintTo(const TokenCase& row, std::ostream* os) { *os << row.name; }

class TokenInQuery : public EndToEnd, public testing::WithParamInterface<TokenCase> {};

// The token travels in two forms: encoded in the query of the list request and unchanged, as a
// JSON string, in the post. Mixing them up would go unnoticed with a token of plain letters, which
// looks the same in both.
TEST_P(TokenInQuery, IsFormEncodedInTheListRequestAndSentRawInPosts) {
  const TokenCase& c = GetParam();
  start_standin({{"login", login_ok(c.token)}});
  write_files({feed("a.json")});
  put("a.json", "Feed A", {{"Chapter 1", "https://publisher.example/a/1"}});
  // The two numbers are the feeds to be fetched and the posts to be made in this run.
  first_cycle(1, 1);
  const auto list = standin->api("GET", "/api/v3/community/list");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].target, "/api/v3/community/list?auth=" + c.query);
  EXPECT_EQ(post_bodies(),
            std::vector<std::string>{create_post("Chapter 1", 5, "https://publisher.example/a/1", c.token)});
  EXPECT_EQ(count(bot->out() + bot->err(), c.token), 0u);
}

// Form encoding writes a space as "+", so a real plus sign has to become %2B or the server would
// read it as a space. "ab c/d+e" thus turns into "ab+c%2Fd%2Be". Letters beyond ASCII are encoded
// byte by byte from UTF-8, and "=", "&" and "?" are encoded too, because "&" would otherwise end
// the parameter.
INSTANTIATE_TEST_SUITE_P(Rows, TokenInQuery,
                         testing::Values(TokenCase{"Plain", "abc-DEF_0.9", "abc-DEF_0.9"},
                                         TokenCase{"SpaceSlashPlus", "ab c/d+e", "ab+c%2Fd%2Be"},
                                         TokenCase{"NonAscii", "t\xc3\xa9=&?", "t%C3%A9%3D%26%3F"}),
                         [](const auto& row) { return row.param.name; });

// One unusable answer to the community list request, after a login that worked.
struct ListCase {
  std::string name;
  json answer;
  std::string err;  // the whole standard error
};
void PrintTo(const ListCase& row, std::ostream* os) { *os << row.name; }

class CommunityListFailure : public EndToEnd, public testing::WithParamInterface<ListCase> {};

TEST_P(CommunityListFailure, StopsBeforeTheFirstCycleWithoutShowingTheToken) {
  const ListCase& c = GetParam();
  // The array scripts the answers in order. One is enough, because the bot must stop at the first
  // list.
  start_standin({{"communities", json::array({c.answer})}});
  write_files({});
  run_bot();
  ASSERT_TRUE(bot->wait_exit(40s)) << bot->out();
  EXPECT_EQ(bot->exit_code(), 101);
  // No loop line follows the user name: without a list the bot has no ids to post to, so it stops
  // before the first cycle.
  EXPECT_EQ(bot->out(), std::string(user) + "\n");
  EXPECT_EQ(bot->err(), c.err);
  // The list request carries the token in its URL, and an answer may repeat it, so an error report
  // could show it in either of these ways.
  EXPECT_EQ(count(bot->err(), token), 0u) << bot->err();
  EXPECT_EQ(count(bot->err(), "pa55"), 0u) << bot->err();
}

// Times must have a "T" and no zone. A space in place of the "T" is a plain error, while a "Z" at
// the end also brings the hint about the newer Lemmy settings. The id 2147483648 is one more than
// an i32 can hold. In the row with the echoed token, column 84 is counted in the answer as
// received: with REDACTED in place of the token, the string would end at column 27.
INSTANTIATE_TEST_SUITE_P(
    Rows, CommunityListFailure,
    testing::Values(
        ListCase{"ErrorObject",
                 {{"status", 400}, {"body", {{"error", "not_logged_in"}}}},
                 "Error(\"missing field `communities`\", line: 1, column: 26)\n"},
        ListCase{
            "UnparsablePublished",
            {{"names", {{5, "qivmanga"}, {7, "offtopic", {{"published", "2023-06-12 08:15:30"}}}}}},
            "Error(\"invalid value: string \\\"2023-06-12 08:15:30\\\", expected a date-time without zone "
            "(input contains invalid characters)\", line: 1, column: 941)\n"},
        ListCase{
            "ZonedPublished",
            {{"names", {{5, "qivmanga", {{"published", "2023-06-12T08:15:30Z"}}}}}},
            "Lemmy 0.19 and 1.0 need FEEDPOSTER_TOKEN_HEADER=ON FEEDPOSTER_COMMUNITY_LOOKUP=name\n"
            "Error(\"invalid value: string \\\"2023-06-12T08:15:30Z\\\", expected a date-time without zone "
            "(trailing input)\", line: 1, column: 189)\n"},
        // An answer that echoes the token gets it masked in the report.
        ListCase{"EchoedToken",
                 {{"status", 200}, {"body", {{"communities", json::array({token})}}}},
                 "Error(\"invalid type: string \\\"REDACTED\\\", expected struct CommunityView\", line: 1, "
                 "column: 84)\n"},
        ListCase{"IdOutOfRange",
                 {{"names", {{2147483648LL, "qivmanga"}}}},
                 "Error(\"invalid value: integer `2147483648`, expected i32\", line: 1, column: 48)\n"},
        ListCase{
            "NoResponse",
            {{"drop", true}},
            "error sending request for url (https://lemmy.test/api/v3/community/list?auth=REDACTED): Empty "
            "reply from server\n"}),
    [](const auto& row) { return row.param.name; });

// ---- one cycle: which entries are posted, where, and what is recorded

TEST_F(EndToEnd, FirstCyclePostsEachFeedInOrderAfterSavingAndARestartPostsNothing) {
  start_standin(
      {{"communities", json::array({{{"names", {{2, "qivwebnovel"}, {5, "qivmanga"}, {6, "qivanime"}}}}})}});
  // The configuration lists b.json before a.json, against the alphabet. Fetches, records and posts
  // must all follow this order, which sorting by name would break.
  write_files({feed("b.json", "qivmanga"), feed("a.json", "qivwebnovel")});
  // The newest entry comes first. "Older" is in no record either, yet it must not be posted,
  // because a feed gives at most its first entry in a cycle.
  put("b.json", "Feed B",
      {{"Vol. 2 Chapter 7", "https://publisher.example/b/7"}, {"Older", "https://publisher.example/b/6"}});
  put("a.json", "Feed A", {{"Chapter 31 \xe2\x80\x94 \"Homecoming\"", "https://publisher.example/a/31"}});
  first_cycle(2, 2);

  const std::string out = bot->out();
  EXPECT_EQ(out, first_cycle_output(out, {"Vol. 2 Chapter 7", "Chapter 31 \xe2\x80\x94 \"Homecoming\""}));
  EXPECT_EQ(loop_starts(out).size(), 1u);
  EXPECT_EQ(bot->err(), "");

  // One record per feed title, holding the URL of the entry that was posted last. It is the state
  // the restart below relies on.
  const std::string saved =
      pretty({{"Feed B", "https://publisher.example/b/7"}, {"Feed A", "https://publisher.example/a/31"}});
  EXPECT_EQ(posts_json(), saved);

  const auto posts = standin->posts();
  ASSERT_EQ(posts.size(), 2u);
  // The ids come from the scripted list: qivmanga is 5 and qivwebnovel is 2. Feed B comes first
  // because the configuration does.
  EXPECT_EQ(posts[0].body, create_post("Vol. 2 Chapter 7", 5, "https://publisher.example/b/7"));
  EXPECT_EQ(posts[1].body,
            create_post("Chapter 31 \xe2\x80\x94 \"Homecoming\"", 2, "https://publisher.example/a/31"));
  for (const auto& p : posts) {
    // posts.json already held both records when the first post arrived.
    EXPECT_EQ(p.watch, saved);
    EXPECT_EQ(p.header("Content-Type"), "application/json");
    EXPECT_EQ(p.header("Accept"), "*/*");
    EXPECT_EQ(p.header("User-Agent"), std::nullopt);
  }
  // The instance's keep-alive connection serves the login and the community
  // list; each post goes out on a new one, which libcurl never uses to send
  // it a second time by itself.
  const auto login = standin->api("POST", "/api/v3/user/login");
  // Checked before login[0] is used in the comparisons that follow.
  ASSERT_EQ(login.size(), 1u);
  EXPECT_EQ(standin->api("GET", "/api/v3/community/list").at(0).conn, login[0].conn);
  for (std::size_t i = 0; i < posts.size(); ++i) {
    EXPECT_NE(posts[i].conn, login[0].conn);
    // The login's connection has number 1, so the first post (i = 0) must have 2 and the second (i
    // = 1) must have 3. A post sent on an old connection would break the sequence.
    EXPECT_EQ(posts[i].tls, static_cast<int>(i) + 2);
  }
  // Feeds are fetched in configuration order, each with one plain GET.
  const auto feeds = standin->feed_requests();
  ASSERT_EQ(feeds.size(), 2u);
  EXPECT_EQ(feeds[0].target, "/b.json");
  EXPECT_EQ(feeds[1].target, "/a.json");
  EXPECT_EQ(feeds[0].method, "GET");
  EXPECT_EQ(feeds[0].header("Accept"), "*/*");
  // Without FEEDPOSTER_FETCH=polite: no User-Agent, no compression, nothing conditional.
  for (const char* name : {"User-Agent", "Accept-Encoding", "If-None-Match", "If-Modified-Since"})
    EXPECT_EQ(feeds[0].header(name), std::nullopt) << name;

  // A restart with this posts.json finds both entries posted.
  first_cycle(2, 0);
  EXPECT_EQ(standin->posts().size(), 2u);
  EXPECT_EQ(bot->out(), first_cycle_output(bot->out(), {}));
  // The restart may write the file again, but the content must be the same, in the same order.
  EXPECT_EQ(posts_json(), saved);
}

struct FeedFile {
  std::string name;
  std::string bytes;
  std::string content_type = "";
};

// One post as the instance must receive it. The URL is the normalized one, which can differ from
// the URL that goes into posts.json.
struct ExpectedPost {
  std::string name;
  int community_id;
  std::string url;
};

// One first cycle: the feeds and the posts.json it starts from, the posts it must make and the
// posts.json it must leave. An entry counts as new when its URL is in no record, whatever title
// the record has. A new entry then changes the record with its feed's title or, when there is
// none, adds one at the end.
struct CycleCase {
  std::string name;
  std::vector<FeedFile> files;
  std::vector<std::pair<std::string, std::string>> feeds;  // file name, chapter
  // An empty string is a different case from nullopt: the file exists but has no content. It must
  // work like no records at all.
  std::optional<std::string> posts_before;                 // nullopt = no posts.json
  std::vector<ExpectedPost> posts;
  // The whole file, layout included. One row starts from compact JSON and expects the indented
  // form, so the file is written again even when nothing was posted.
  std::string posts_after;
  json communities = json();  // a "names" list; null = the stand-in's five
};
void PrintTo(const CycleCase& row, std::ostream* os) { *os << row.name; }

// Gives the feed as text, so that rows with a proper JSON feed and the row with hand-written bytes
// can share the same member.
std::string doc(std::string_view title, const std::vector<Item>& items) {
  return feed_document(title, items).dump(2);
}

class OneCycle : public EndToEnd, public testing::WithParamInterface<CycleCase> {};

// The exact output, post bodies and posts.json are compared, so a post too many, a wrong order or
// a changed record fails just as a missing post does.
TEST_P(OneCycle, PostsTheNewEntriesAndRecordsThem) {
  const CycleCase& c = GetParam();
  json scenario = json::object();
  // Without a list of its own the row leaves the key out, since a null under "names" would not be
  // the same as having no script.
  if (!c.communities.is_null()) scenario["communities"] = json::array({{{"names", c.communities}}});
  start_standin(scenario);
  std::vector<FeedConfig> feeds;
  for (const auto& [name, chapter] : c.feeds) feeds.push_back(feed(name, chapter));
  write_files(feeds, c.posts_before);
  for (const auto& f : c.files) standin->put_feed(f.name, f.bytes, f.content_type);
  // Counts the configured feeds, not the files: the row that configures one file twice expects it
  // to be fetched twice.
  first_cycle(c.feeds.size(), c.posts.size());

  std::vector<std::string> titles, bodies;
  for (const auto& p : c.posts) {
    titles.push_back(p.name);
    bodies.push_back(create_post(p.name, p.community_id, p.url));
  }
  EXPECT_EQ(bot->out(), first_cycle_output(bot->out(), titles));
  EXPECT_EQ(post_bodies(), bodies);
  EXPECT_EQ(posts_json(), c.posts_after);
  EXPECT_EQ(bot->err(), "");
}

// In the row with the normalized URL, the post gets a lower-case host, no default port, no dot
// segments and %20 for the space, while the record keeps the raw text. Old and new URL differ
// there only after the "#", which is enough to make the entry new. Community names must match
// exactly: "QIVANIME" and "qivanime " don't count as qivanime, which gets id 0. Of two communities
// or records with the same name, the later is used. Two feeds that share a title in one cycle get
// a record each.
INSTANTIATE_TEST_SUITE_P(
    Rows, OneCycle,
    testing::Values(
        CycleCase{"OnlyTheFirstItem",
                  {{"f.json", doc("Series", {{"Chapter 3", u3}, {"Chapter 2", u2}, {"Chapter 1", u1}})}},
                  {{"f.json", "qivmanga"}},
                  std::nullopt,
                  {{"Chapter 3", 5, u3}},
                  pretty({{"Series", u3}})},
        CycleCase{"ReorderedFeedPostsNothing",
                  {{"f.json", doc("Series", {{"Chapter 1", u1}, {"Chapter 2", u2}})}},
                  {{"f.json", "qivmanga"}},
                  pretty({{"Series", u2}, {"Archive", u1}}),
                  {},
                  pretty({{"Series", u2}, {"Archive", u1}})},
        CycleCase{"UrlRecordedUnderAnotherFeedsRecord",
                  {{"f.json", doc("Series", {{"Chapter 2", u2}})}},
                  {{"f.json", "qivmanga"}},
                  R"([{"title":"Someone else","last_post_url":")" + u2 + R"("}])",
                  {},
                  pretty({{"Someone else", u2}})},
        CycleCase{"SameFeedConfiguredTwice",
                  {{"f.json", doc("Series", {{"Chapter 2", u2}})}},
                  {{"f.json", "qivmanga"}, {"f.json", "qivanime"}},
                  "",
                  {{"Chapter 2", 5, u2}},
                  pretty({{"Series", u2}})},
        CycleCase{"ChangedTitleAppendsAndKeepsTheOldRecord",
                  {{"f.json", doc("Series (renamed)", {{"Chapter 2", u2}, {"Chapter 1", u1}})}},
                  {{"f.json", "qivlightnovel"}},
                  pretty({{"Series", u1}}),
                  {{"Chapter 2", 4, u2}},
                  pretty({{"Series", u1}, {"Series (renamed)", u2}})},
        CycleCase{"LaterOfTwoRecordsWithTheTitleIsUpdated",
                  {{"f.json", doc("Series", {{"Chapter 3", u3}})}},
                  {{"f.json", "qivmanga"}},
                  pretty({{"Series", u1}, {"Series", u2}}),
                  {{"Chapter 3", 5, u3}},
                  pretty({{"Series", u1}, {"Series", u3}})},
        CycleCase{"UnknownCommunityGetsIdZero",
                  {{"f.json", doc("Series", {{"Chapter 1", u1}})}},
                  {{"f.json", "qivanime"}},
                  std::nullopt,
                  {{"Chapter 1", 0, u1}},
                  pretty({{"Series", u1}}),
                  json{{5, "qivmanga"}, {8, "QIVANIME"}, {9, "qivanime "}}},
        CycleCase{
            "LaterOfTwoSameNamedCommunities",
            {{"f.json", doc("Series", {{"Chapter 1", u1}})}},
            {{"f.json", "qivmanga"}},
            std::nullopt,
            {{"Chapter 1", 31, u1}},
            pretty({{"Series", u1}}),
            json{{5, "qivmanga"},
                 {6, "qivanime"},
                 {31, "qivmanga", {{"local", false}, {"actor_id", "https://remote.example/c/qivmanga"}}}}},
        CycleCase{"NormalizedUrlPostedRawUrlRecorded",
                  {{"f.json", doc("Series", {{"Chapter 4",
                                              "HTTPS://Publisher.EXAMPLE:443/series/./x/../ch 4?p=1#top"}})}},
                  {{"f.json", "qivmanga"}},
                  pretty({{"Series", "HTTPS://Publisher.EXAMPLE:443/series/./x/../ch 4?p=1#old"}}),
                  {{"Chapter 4", 5, "https://publisher.example/series/ch%204?p=1#top"}},
                  pretty({{"Series", "HTTPS://Publisher.EXAMPLE:443/series/./x/../ch 4?p=1#top"}})},
        CycleCase{
            "Latin1FeedIsDecodedAsWindows1252",
            {{"f.json",
              "{\"version\":\"1\",\"title\":\"S\xe9ries \x80\",\"home_page_url\":\"h\",\"description\":\"d\","
              "\"author\":{\"name\":\"n\"},\"items\":[{\"id\":\"1\",\"url\":\"" +
                  u1 +
                  "\",\"title\":\"Kapitel 1: \xdc"
                  "ber \x93"
                  "Alles\x94\",\"summary\":\"s\",\"date_published\":\"x\"}]}",
              "application/feed+json; charset=ISO-8859-1"}},
            {{"f.json", "qivmanga"}},
            std::nullopt,
            {{"Kapitel 1: \xc3\x9c"
              "ber \xe2\x80\x9c"
              "Alles\xe2\x80\x9d",
              5, u1}},
            pretty({{"S\xc3\xa9ries \xe2\x82\xac", u1}})},
        CycleCase{"EmptyItemsPostsAndRecordsNothingAndTheCycleGoesOn",
                  {{"empty.json", doc("Quiet", {})}, {"f.json", doc("Series", {{"Chapter 1", u1}})}},
                  {{"empty.json", "qivmanga"}, {"f.json", "qivprepub"}},
                  std::nullopt,
                  {{"Chapter 1", 3, u1}},
                  pretty({{"Series", u1}})},
        CycleCase{"PostedUnderAnotherTitleLeavesTheRecordToItsOwnFeed",
                  {{"a.json", doc("A", {{"B 1", "https://publisher.example/b/1"}})},
                   {"b.json", doc("B", {{"B 2", "https://publisher.example/b/2"}})}},
                  {{"a.json", "qivmanga"}, {"b.json", "qivmanga"}},
                  pretty({{"B", "https://publisher.example/b/1"}}),
                  {{"B 2", 5, "https://publisher.example/b/2"}},
                  pretty({{"B", "https://publisher.example/b/2"}})},
        CycleCase{"TwoFeedsSharingATitleEachPostOnce",
                  {{"a.json", doc("Releases", {{"Chapter 1", u1}})},
                   {"b.json", doc("Releases", {{"Volume 1", v1}})}},
                  {{"a.json", "qivmanga"}, {"b.json", "qivlightnovel"}},
                  std::nullopt,
                  {{"Chapter 1", 5, u1}, {"Volume 1", 4, v1}},
                  pretty({{"Releases", u1}, {"Releases", v1}})}),
    [](const auto& row) { return row.param.name; });

// ---- stops and refusals

TEST_F(EndToEnd, RelativeEntryUrlStopsBeforeAnythingIsSavedOrSent) {
  start_standin({});
  // The good feed comes first on purpose. Its entry would be saved and sent if the bot handled one
  // feed at a time; instead all entries are checked before the first save.
  write_files({feed("a.json"), feed("b.json")});
  put("a.json", "Feed A", {{"Chapter 1", u1}});
  put("b.json", "Feed B", {{"Chapter 12", "chapter-12.html"}});
  run_bot();
  ASSERT_TRUE(bot->wait_exit(40s)) << bot->out();
  EXPECT_EQ(bot->exit_code(), 101);
  // No title is announced, not even that of the good feed.
  EXPECT_EQ(bot->out(), first_cycle_output(bot->out(), {}));
  EXPECT_EQ(bot->err(), "ERROR: the newest entry of feed " + standin->feed_url("b.json") +
                            " has no valid absolute URL: \"chapter-12.html\"\n");
  EXPECT_TRUE(standin->posts().empty());
  EXPECT_EQ(posts_json(), "");  // created empty at start, never saved
}

TEST_F(EndToEnd, FeedAnsweredWithAnHtmlErrorPageStops) {
  start_standin({});
  // No feed is stored under this name, so the feed server answers with status 404 and a page that
  // isn't JSON.
  write_files({feed("missing.json")});
  run_bot();
  ASSERT_TRUE(bot->wait_exit(40s)) << bot->out();
  EXPECT_EQ(bot->exit_code(), 101);
  // The status first: the report says only what the body was not.
  EXPECT_EQ(bot->err(), "Feed " + standin->feed_url("missing.json") + " answered with status 404\n" +
                            "ERROR: feed " + standin->feed_url("missing.json") +
                            " could not be parsed:\n\nError(\"expected value\", line: 1, column: 1)\n");
}

TEST_F(EndToEnd, RefusedPostIsReportedAndTheNextIsSent) {
  // The answers are used in order: the first post is refused and the second accepted.
  start_standin({{"posts", json::array({{{"status", 404}, {"body", {{"error", "couldnt_find_community"}}}},
                                        {{"status", 200}}})}});
  write_files({feed("a.json", "qivanime"), feed("b.json")});
  put("a.json", "Feed A", {{"Chapter 1", u1}});
  put("b.json", "Feed B", {{"Chapter 2", u2}});
  run_bot();
  ASSERT_TRUE(bot->wait_until([&] { return standin->posts().size() >= 2; }, 30s)) << bot->err();
  // Gives the bot time to stop, if the refusal were wrongly treated as fatal, before it is checked
  // to be still running.
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(bot->running());
  bot->kill();
  EXPECT_EQ(bot->out(), first_cycle_output(bot->out(), {"Chapter 1", "Chapter 2"}));
  EXPECT_EQ(bot->err(), "Post \"Chapter 1\" was refused: status 404, couldnt_find_community\n");
  EXPECT_EQ(post_bodies(),
            (std::vector<std::string>{create_post("Chapter 1", 6, u1), create_post("Chapter 2", 5, u2)}));
  // The refused entry keeps its record, so later cycles won't send it again. This differs from a
  // refusal with 401, after which the entry is taken out of the records, as the test with plain
  // settings for Lemmy 0.19 shows.
  EXPECT_EQ(posts_json(), pretty({{"Feed A", u1}, {"Feed B", u2}}));
}

// The instance stops answering while the queue is sent: the bot stops, but
// first puts back the records of the posts after the one without an answer,
// so that the next start sends them. That one may have been made: it stays
// recorded and in the outbox, for the next start to look for.
TEST_F(EndToEnd, InstanceUnreachableWhilePostingStopsWithTheUnsentEntriesPutBack) {
  // The first post gets its answer. The second reaches the instance but its answer doesn't come,
  // so the bot can't tell whether the post was made.
  start_standin({{"unreachable_after_posts", 1}});
  write_files({feed("a.json"), feed("b.json"), feed("c.json")});
  put("a.json", "Feed A", {{"Chapter 1", u1}});
  put("b.json", "Feed B", {{"Chapter 2", u2}});
  put("c.json", "Feed C", {{"Chapter 3", u3}});
  run_bot();
  ASSERT_TRUE(bot->wait_exit(60s)) << bot->out();
  EXPECT_EQ(bot->exit_code(), 101);
  // "Chapter 2" is announced because it was sent. "Chapter 3" is not, as the bot stops before its
  // turn.
  EXPECT_EQ(bot->out(), first_cycle_output(bot->out(), {"Chapter 1", "Chapter 2"}));
  // The program's part of the report; the cause is the connection library's.
  const std::string sent = "error sending request for url (https://lemmy.test/api/v3/post): ";
  EXPECT_TRUE(bot->err().starts_with(sent)) << bot->err();
  // A single line feed means a single report: the third post was not tried and has no error line
  // of its own.
  EXPECT_EQ(count(bot->err(), "\n"), 1u);
  EXPECT_TRUE(bot->err().ends_with("\n"));
  EXPECT_EQ(count(bot->err(), token), 0u) << bot->err();
  // Sent once: libcurl did not send it again on a new connection.
  const auto posts = standin->posts();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].body, create_post("Chapter 1", 5, u1));
  EXPECT_EQ(posts[1].body, create_post("Chapter 2", 5, u2));
  // Feed C is gone from the records, so its entry is new at the next start. Feed B stays, because
  // sending it again blindly could post it twice.
  EXPECT_EQ(posts_json(), pretty({{"Feed A", u1}, {"Feed B", u2}}));
  const auto outbox = json::parse(read_file(work / "outbox.json"));
  // Only the post in doubt waits in the outbox: the first was answered, and the third was taken
  // back before it was sent.
  ASSERT_EQ(outbox.at("entries").size(), 1u);
  EXPECT_EQ(outbox["entries"][0]["post"]["url"], u2);
  EXPECT_EQ(outbox["entries"][0]["state"], "sent");
  EXPECT_FALSE(outbox.contains("post_history"));
}

// ---- standard descriptors and the console

struct ClosedCase {
  std::string name;
  // Descriptor numbers that are closed when the bot starts: 0 is standard input, 1 standard output
  // and 2 standard error.
  std::vector<int> closed;
};
void PrintTo(const ClosedCase& row, std::ostream* os) { *os << row.name; }

class ClosedDescriptors : public EndToEnd, public testing::WithParamInterface<ClosedCase> {};

// Started with ">&-": the closed descriptors are opened on /dev/null, so no
// socket takes their number and the console lines go nowhere else.
TEST_P(ClosedDescriptors, AreOpenedOnDevNullBeforeAnySocket) {
  start_standin({});
  write_files({feed("a.json"), feed("b.json")});
  put("a.json", "Feed A", {{"Chapter 1", u1}});
  put("b.json", "Feed B", {{"Chapter 2", u2}});
  // Builds the bot directly, as the streams have to be set up before the process starts.
  bot.emplace(work, *standin, Bot::with_streams(Streams::closing(GetParam().closed)));
  ASSERT_TRUE(bot->wait_until([&] { return standin->posts().size() >= 2; }, 30s)) << bot->err();
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(bot->running()) << bot->err();
  // Read while the process is still alive, so this has to come before the kill. If number 1 had
  // gone to a socket, console lines would have been written into that connection.
  for (int fd : GetParam().closed) EXPECT_EQ(bot->descriptor(fd), "/dev/null") << fd;
  bot->kill();
  EXPECT_EQ(post_bodies(),
            (std::vector<std::string>{create_post("Chapter 1", 5, u1), create_post("Chapter 2", 5, u2)}));
  EXPECT_EQ(posts_json(), pretty({{"Feed A", u1}, {"Feed B", u2}}));
  std::vector<std::string> calls;
  // The same log also holds the requests to the feed server, which are left out here. What remains
  // must match call for call, so stray bytes or a repeated request would show.
  for (const auto& r : standin->requests())
    if (r.server == "lemmy") calls.push_back(r.method + " " + r.target);
  // Each post on a connection (a tunnel) of its own.
  EXPECT_EQ(calls, (std::vector<std::string>{"CONNECT lemmy.test:443", "POST /api/v3/user/login",
                                             "GET /api/v3/community/list?auth=" + std::string(token),
                                             "CONNECT lemmy.test:443", "POST /api/v3/post",
                                             "CONNECT lemmy.test:443", "POST /api/v3/post"}));
  EXPECT_EQ(bot->err(), "");  // also when it was /dev/null
}

INSTANTIATE_TEST_SUITE_P(Rows, ClosedDescriptors,
                         testing::Values(ClosedCase{"Output", {1}}, ClosedCase{"InputAndOutput", {0, 1}},
                                         ClosedCase{"All", {0, 1, 2}}),
                         [](const auto& row) { return row.param.name; });

struct OutputCase {
  std::string name;
  // Where the bot's standard output goes. In both rows the process starts normally and the first
  // write fails.
  Streams streams;
  std::string err;
};
void PrintTo(const OutputCase& row, std::ostream* os) { *os << row.name; }

class FailedOutput : public EndToEnd, public testing::WithParamInterface<OutputCase> {};

// "feedposter | head -1": the first line that cannot be written stops the
// process like any Unix program, with the cause on standard error.
TEST_P(FailedOutput, StopsWith101AtTheFirstLine) {
  start_standin({});
  write_files({feed("a.json")});
  put("a.json", "Feed A", {{"Chapter 1", u1}});
  // No feed or login problem is set up, so the output stream is the one cause left for the stop.
  bot.emplace(work, *standin, Bot::with_streams(GetParam().streams));
  ASSERT_TRUE(bot->wait_exit(30s));
  // A write to a closed pipe raises SIGPIPE, whose default action kills the process without a
  // message. Exit code 101 together with a report therefore needs the signal to be ignored or
  // handled, so that the write returns an error.
  EXPECT_EQ(bot->exit_code(), 101);
  EXPECT_EQ(bot->err(), GetParam().err);
  // The user name is the first line, printed before the login.
  EXPECT_TRUE(standin->api("POST", "/api/v3/user/login").empty());
  EXPECT_EQ(posts_json(), "");  // created empty at start, never saved
}

// The two rows fail in different ways: a pipe without a reader gives error 32, and /dev/full,
// which refuses each write as if the disk were full, gives error 28. The report must carry the
// system's own text and number.
INSTANTIATE_TEST_SUITE_P(
    Rows, FailedOutput,
    testing::Values(
        OutputCase{"ClosedPipe", Streams::closed_pipe(),
                   "ERROR: standard output could not be written: Broken pipe (os error 32)\n"},
        OutputCase{"FullDevice", Streams::device("/dev/full"),
                   "ERROR: standard output could not be written: No space left on device (os error 28)\n"}),
    [](const auto& row) { return row.param.name; });

// Control characters of a title are shown escaped and posted unchanged, all
// but the line feed, which Lemmy refuses in a title: it is sent as a space.
TEST_F(EndToEnd, ControlCharactersOfATitleAreShownEscapedAndPostedUnchanged) {
  start_standin({});
  write_files({feed("a.json")});
  // Covers both ranges of control characters: ESC, DEL, line feed and tab from ASCII, and U+009B,
  // which takes two bytes in UTF-8. The no-break space and the accented letter lie just beyond the
  // second range and must be shown as they are.
  const std::string title = "Red \x1b[31malert\x7f and \xc2\x9b end\n\xc2\xa0\xc3\xa9\t!";
  put("a.json", "Feed A", {{title, u1}});
  first_cycle(1, 1);
  // U+009B is shown by its code as \x9b, not as its two bytes. The line feed appears as a space,
  // since the title is printed in the form in which it is posted.
  EXPECT_EQ(bot->out(),
            first_cycle_output(bot->out(), {"Red \\x1b[31malert\\x7f and \\x9b end \xc2\xa0\xc3\xa9\\x09!"}));
  std::string sent = title;
  // Replaces the first line feed, and the title has just one. If the title is changed, it must
  // keep one, or the index would lie outside the string.
  sent[sent.find('\n')] = ' ';
  EXPECT_EQ(post_bodies(), std::vector<std::string>{create_post(sent, 5, u1)});
  EXPECT_EQ(bot->err(), "");
}

// ---- today's Lemmy (0.19 and 1.0): the token in a header, communities by name, rate limits

// The settings for the older API send the token only as the `auth` parameter
// and member, which Lemmy 0.19 ignores: the first post refused with 401 makes
// the bot log in again and send it once more; every post is then refused and
// reported, with one line that names the settings for 0.19, and its entry is
// put back, so that it waits in no record.
TEST_F(Lemmy019, PlainSettingsAreRefusedAndKeepTheirEntriesWaiting) {
  // The list in the form these settings read (0.19's own carries zoned times).
  start_019({{"communities", json::array({{{"names", {{5, "qivmanga"}, {6, "qivanime"}}}}})}}, {});
  write_files({feed("a.json"), feed("b.json", "qivanime")});
  put("a.json", "Feed A", {{"Chapter 1", u1}});
  put("b.json", "Feed B", {{"Chapter \x1b 2", u2}});
  run_bot();
  // Three posts are expected for two entries: "Chapter 1", the same again after the new login, and
  // "Chapter 2". Waiting for "[]" as well makes sure that both entries have been put back before
  // the checks.
  ASSERT_TRUE(bot->wait_until([&] { return standin->posts().size() >= 3 && posts_json() == "[]"; }, 30s))
      << bot->err() << posts_json();
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(bot->running()) << bot->err();
  bot->kill();
  EXPECT_EQ(bot->out(), first_cycle_output(bot->out(), {"Chapter 1", "Chapter \\x1b 2"}));
  // The hint about the settings comes once, before the first refusal, although both posts are
  // refused. The refusal that led to the new login is not reported by itself.
  EXPECT_EQ(bot->err(),
            "Lemmy 0.19 and 1.0 need FEEDPOSTER_TOKEN_HEADER=ON FEEDPOSTER_COMMUNITY_LOOKUP=name\n"
            "Post \"Chapter 1\" was refused: status 401, incorrect_login\n"
            "Post \"Chapter \\x1b 2\" was refused: status 401, incorrect_login\n");
  const auto posts = standin->posts();
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_EQ(posts[0].body, create_post("Chapter 1", 5, u1));
  EXPECT_EQ(posts[1].body, posts[0].body);  // after the new login
  EXPECT_EQ(posts[2].body, create_post("Chapter \x1b 2", 6, u2));
  for (const auto& p : posts) EXPECT_EQ(p.header("Authorization"), std::nullopt);
  // One login at start-up and one after the first 401. The refusal of "Chapter 2" must not cause a
  // third.
  EXPECT_EQ(standin->api("POST", "/api/v3/user/login").size(), 2u);  // one new login in 20 minutes
  EXPECT_EQ(count(bot->out() + bot->err(), token), 0u);
}

// FEEDPOSTER_TOKEN_HEADER=ON and FEEDPOSTER_COMMUNITY_LOOKUP=name: the
// communities are found by name beyond the list's first page, and ten posts
// go through the rate limit of six per 20 s with one 30 s wait; the two to
// community id 0 (a name the instance does not know) are refused.
TEST_F(Lemmy019, BearerNameBuildFindsCommunitiesByNameAndPostsAcrossTheRateLimit) {
  // The directory leaves out qivanime, so two of the ten posts go to id 0. The window of 20 s is
  // shorter than the bot's wait of 30 s, so one wait is enough to get the rest through.
  start_019(
      {{"directory",
        {{2, "qivwebnovel"}, {3, "qivprepub"}, {4, "qivlightnovel"}, {5, "qivmanga"}, {7, "offtopic"}}}},
      {"--filler-communities", "12", "--post-limit", "6", "--post-window", "20"});
  // Also the order in which the names are looked up, which the list of expected requests below
  // depends on.
  const std::vector<std::string> chapters = {"qivwebnovel", "qivprepub", "qivlightnovel", "qivmanga",
                                             "qivanime"};
  const std::vector<int> ids = {2, 3, 4, 5, 0};  // qivanime is not on the instance
  std::vector<FeedConfig> feeds;
  std::vector<std::string> titles, bodies;
  std::vector<Record> records;
  // The remainder i % 5 gives each name two feeds: qivanime gets feeds 4 and 9, for example, whose
  // posts are the ones refused.
  for (int i = 0; i < 10; ++i) {
    const std::string name = "f" + std::to_string(i) + ".json";
    const std::string url = "https://publisher.example/f" + std::to_string(i) + "/1";
    const std::string title = "Feed " + std::to_string(i) + " chapter 1";
    feeds.push_back(feed(name, chapters[i % 5]));
    put(name, "Feed " + std::to_string(i), {{title, url}});
    titles.push_back(title);
    bodies.push_back(create_post(title, ids[i % 5], url));
    records.push_back({"Feed " + std::to_string(i), url});
  }
  write_files(feeds);
  run_bearer_name_bot();
  // Ten entries and one repeat make eleven posts. The limit of 80 s has to cover the wait of 30 s
  // between them.
  ASSERT_TRUE(bot->wait_until([&] { return standin->posts().size() >= 11; }, 80s)) << bot->err();
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(bot->running()) << bot->err();
  bot->kill();

  EXPECT_EQ(bot->out(), first_cycle_output(bot->out(), titles));
  // Feed 4's post counts against the limit of six although it is refused for its community. Feeds
  // 0 to 5 use up the six, and feed 6 is the first to be held back.
  EXPECT_EQ(bot->err(),
            "Post \"Feed 4 chapter 1\" was refused: status 400, couldnt_find_community\n"
            "Post \"Feed 6 chapter 1\" is rate limited; sending it again in 30 s\n"
            "Post \"Feed 9 chapter 1\" was refused: status 400, couldnt_find_community\n");
  // All ten records stay, also those of the two posts refused for an unknown community: like other
  // refusals of this kind, they are not tried again.
  EXPECT_EQ(posts_json(), pretty(records));

  // The exact requests to the instance, headers included.
  const std::string bearer = "Bearer " + std::string(token);
  std::vector<std::string> calls;
  // The CONNECT lines are left out, since they depend on how connections are used, which other
  // tests check.
  for (const auto& r : standin->requests())
    if (r.server == "lemmy" && r.method != "CONNECT") calls.push_back(r.method + " " + r.target);
  std::vector<std::string> expected = {"POST /api/v3/user/login"};
  // The token travels in the header alone: no `auth` in the URLs.
  for (const auto& c : chapters) expected.push_back("GET /api/v3/community?name=" + c);
  // The post sent twice counts twice: 10 + 1 = 11.
  for (int i = 0; i < 11; ++i) expected.push_back("POST /api/v3/post");
  EXPECT_EQ(calls, expected);
  EXPECT_EQ(standin->api("POST", "/api/v3/user/login").at(0).header("Authorization"), std::nullopt);
  for (const auto& r : standin->api("GET", "/api/v3/community")) EXPECT_EQ(r.header("Authorization"), bearer);

  // Six accepted, the seventh refused for the rate limit and sent again 30 s
  // later with the other three.
  const auto posts = standin->posts();
  ASSERT_EQ(posts.size(), 11u);
  std::vector<std::string> sent;
  for (const auto& p : posts) {
    EXPECT_EQ(p.header("Authorization"), bearer);
    sent.push_back(p.body);
  }
  // The refused post and its repeat must be the same byte for byte. Removing one of them leaves
  // the ten bodies in feed order, which also shows that no later post overtook the one that was
  // waiting.
  EXPECT_EQ(sent[6], sent[7]);
  sent.erase(sent.begin() + 6);
  EXPECT_EQ(sent, bodies);
  // The announced wait is 30 s. The half second below it allows for the times being taken on the
  // instance's side.
  EXPECT_GE(posts[7].time - posts[6].time, 29.5);
  EXPECT_EQ(count(bot->out() + bot->err(), token), 0u);
}

// One scripted answer to the lookup of a single name. An empty err selects the branch in which the
// bot must go on.
struct LookupCase {
  std::string name;
  json answer;      // the scripted answer to the lookup of qivmanga
  std::string err;  // the whole standard error; "" when the bot goes on
};
void PrintTo(const LookupCase& row, std::ostream* os) { *os << row.name; }

class RefusedLookup : public Lemmy019, public testing::WithParamInterface<LookupCase> {};

// Only "no such community" leaves a name out of the directory; any other
// refusal stops the bot rather than let its posts go to community id 0.
TEST_P(RefusedLookup, LeavesTheNameOutOnlyWhenTheInstanceHasNoSuchCommunity) {
  const LookupCase& c = GetParam();
  start_019({{"lookups", {{"qivmanga", c.answer}}}}, {});
  // No feed is configured and qivmanga is looked up all the same, so the lookups don't depend on
  // the names the feeds use.
  write_files({});
  run_bearer_name_bot();
  if (c.err.empty()) {
    // The loop line comes after the last lookup, so seeing it proves that the answer for qivmanga
    // did not stop the start-up.
    ASSERT_TRUE(bot->wait_until([&] { return count(bot->out(), "Started loop at") >= 1; }, 30s))
        << bot->err();
    EXPECT_TRUE(bot->running());
    bot->kill();
    EXPECT_EQ(bot->err(), "");
  } else {
    ASSERT_TRUE(bot->wait_exit(40s)) << bot->out();
    EXPECT_EQ(bot->exit_code(), 101);
    // Without a loop line no cycle has begun, so nothing could be posted to id 0 in the meantime.
    EXPECT_EQ(bot->out(), std::string(user) + "\n");
    EXPECT_EQ(bot->err(), c.err);
  }
}

// The status alone doesn't decide. Status 400 means "no such community" with
// couldnt_find_community but is fatal with rate_limit_error, while a 404 leaves the name out even
// if its body is not JSON. A reason is added to the report where the body gives one; the HTML page
// of the 502 does not.
INSTANTIATE_TEST_SUITE_P(
    Rows, RefusedLookup,
    testing::Values(
        LookupCase{
            "CouldntFindCommunity", {{"status", 404}, {"body", {{"error", "couldnt_find_community"}}}}, ""},
        LookupCase{
            "DeletedCommunity", {{"status", 400}, {"body", {{"error", "couldnt_find_community"}}}}, ""},
        LookupCase{"NotFound", {{"status", 404}, {"raw", "404: FileNotFound"}}, ""},
        LookupCase{"RateLimited",
                   {{"status", 400}, {"body", {{"error", "rate_limit_error"}}}},
                   "Community \"qivmanga\" could not be looked up: status 400, rate_limit_error\n"},
        LookupCase{"BadGateway",
                   {{"status", 502}, {"raw", "<html>Bad Gateway</html>"}},
                   "Community \"qivmanga\" could not be looked up: status 502\n"}),
    [](const auto& row) { return row.param.name; });

TEST_F(Lemmy019, BearerNameBuildStopsOnALookupAnswerThatIsNoCommunity) {
  // The answer for qivmanga has status 200 but a text where the id should be a number. That is
  // treated as a broken answer, not as an unknown community.
  start_019({{"directory", {{2, "qivwebnovel"}, {5, "qivmanga", {{"id", "five"}}}}}}, {});
  write_files({});
  run_bearer_name_bot();
  ASSERT_TRUE(bot->wait_exit(40s)) << bot->out();
  EXPECT_EQ(bot->exit_code(), 101);
  EXPECT_EQ(bot->out(), std::string(user) + "\n");
  EXPECT_EQ(bot->err(), "Error(\"invalid type: string \\\"five\\\", expected i32\", line: 1, column: 43)\n");
  // The names are asked for in a fixed order, and qivmanga is the fourth: qivwebnovel, qivprepub,
  // qivlightnovel, qivmanga. The bot stops there, so qivanime is not looked up. The second and
  // third are missing from the directory, which does not stop it.
  EXPECT_EQ(standin->api("GET", "/api/v3/community").size(), 4u);
}

// ---- across cycles (each of these runs about 70 s)

TEST_F(EndToEnd, FeedsSharingATitlePostEachEntryOnceAcrossCyclesAndRestarts) {
  start_standin({});
  // The feeds go to different communities, so a post made from the wrong feed would show in its id
  // as well as in its URL.
  write_files({feed("a.json"), feed("b.json", "qivlightnovel")});
  put("a.json", "Releases", {{"Chapter 1", u1}});
  put("b.json", "Releases", {{"Volume 1", v1}});
  run_bot();
  ASSERT_TRUE(bot->wait_until([&] { return standin->posts().size() >= 2; }, 30s)) << bot->err();
  // The second cycle finds nothing new for either feed.
  ASSERT_TRUE(bot->wait_until([&] { return standin->feed_requests().size() >= 4; }, 80s)) << bot->err();
  // Four fetches mean that the second cycle has read both feeds, but posts would follow a moment
  // later. This pause lets a wrong one arrive.
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(bot->running()) << bot->err();
  bot->kill();
  const auto starts = loop_starts(bot->out());
  ASSERT_EQ(starts.size(), 2u) << bot->out();
  // The cycles are about a minute apart. The lower limit catches a cycle that starts early, and
  // the upper one leaves some seconds for the work of the first cycle.
  const int gap = clock_distance(starts[0], starts[1]);
  EXPECT_GE(gap, 60);
  EXPECT_LE(gap, 71);
  EXPECT_EQ(post_bodies(),
            (std::vector<std::string>{create_post("Chapter 1", 5, u1), create_post("Volume 1", 4, v1)}));
  // Two announcements over two cycles: if the feeds overwrote each other's record, their entries
  // would look new again in the second cycle and raise this count.
  EXPECT_EQ(count(bot->out(), "Posting: "), 2u);
  EXPECT_EQ(posts_json(), pretty({{"Releases", u1}, {"Releases", v1}}));

  // Restart: feed A has a new entry; it takes its own record, B's stays.
  put("a.json", "Releases", {{"Chapter 2", u2}, {"Chapter 1", u1}});
  first_cycle(2, 1);
  EXPECT_EQ(standin->posts().size(), 3u);
  EXPECT_EQ(standin->posts().back().body, create_post("Chapter 2", 5, u2));
  EXPECT_EQ(bot->out(), first_cycle_output(bot->out(), {"Chapter 2"}));
  // The first record moves from u1 to u2, and the second keeps v1. Feed A still lists u1, which
  // ties it to the first record; in the table above, a feed that lists neither recorded URL
  // changes the later one.
  EXPECT_EQ(posts_json(), pretty({{"Releases", u2}, {"Releases", v1}}));
}

TEST_F(EndToEnd, ReloadPicksUpConfigChangesAndDroppedCommunities) {
  // The first list serves the start-up and the second the reload. The second lacks qivmanga, so
  // feed A's community disappears between the two cycles.
  start_standin({{"communities", json::array({{{"names", {{5, "qivmanga"}, {6, "qivanime"}}}},
                                              {{"names", json::array({{6, "qivanime"}})}}})}});
  write_files({feed("a.json")});
  put("a.json", "Feed A", {{"Chapter 1", u1}});
  run_bot();
  // The first cycle must have read the old feed and configuration before the files are changed, or
  // the new entries could already go out in that cycle.
  ASSERT_TRUE(bot->wait_until([&] { return standin->posts().size() >= 1; }, 30s)) << bot->err();
  EXPECT_EQ(post_bodies(), std::vector<std::string>{create_post("Chapter 1", 5, u1)});

  // Before the second cycle: a new entry in feed A and a feed added.
  put("a.json", "Feed A", {{"Chapter 2", u2}, {"Chapter 1", u1}});
  put("b.json", "Feed B", {{"Episode 1", v1}});
  // Has to be in place before the second cycle begins, about a minute after the first.
  write_file(work / "config.json", config_json({feed("a.json"), feed("b.json", "qivanime")}));

  // One post from the first cycle and two from the second. The limit of 80 s covers the pause
  // between them.
  ASSERT_TRUE(bot->wait_until([&] { return standin->posts().size() >= 3; }, 80s)) << bot->out() << bot->err();
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(bot->running()) << bot->err();
  bot->kill();

  // The reload at the second cycle start fetched the list again: qivmanga is gone.
  EXPECT_EQ(standin->api("GET", "/api/v3/community/list").size(), 2u);
  // "Chapter 2" goes to id 0 because the old id 5 must not survive the reload. "Episode 1" comes
  // from the added feed and goes to id 6.
  EXPECT_EQ(post_bodies(),
            (std::vector<std::string>{create_post("Chapter 1", 5, u1), create_post("Chapter 2", 0, u2),
                                      create_post("Episode 1", 6, v1)}));
  const std::string out = bot->out();
  EXPECT_EQ(loop_starts(out).size(), 2u);
  // The note is printed once for the whole run, not once per cycle.
  EXPECT_EQ(count(out, "TODO: Etag list"), 1u);
  const auto second = out.rfind(clear_screen);
  // The last clear-screen sequence marks the start of the second cycle, and the text after the
  // next line feed is what follows its loop line. The comparison is exact, so "Chapter 1" must not
  // be announced again.
  EXPECT_EQ(out.substr(out.find('\n', second) + 1), "Posting: Chapter 2\nPosting: Episode 1\n");
  EXPECT_EQ(posts_json(), pretty({{"Feed A", u2}, {"Feed B", v1}}));
  // In this test the instance accepts the post to id 0, so the missing community alone puts
  // nothing on standard error.
  EXPECT_EQ(bot->err(), "");
}

}  // namespace

// End-to-end runs of FEEDPOSTER_LEMMY_API=v4 against the stand-in's Lemmy
// 1.0: v4's routes and shapes for the login, the lookups, the list's pages
// and the posts, with the token in the header only, and v4's refusals.
#include <gtest/gtest.h>

#include <thread>

#include "fixture.h"

namespace {

using namespace e2e;
using namespace e2e::fixture;
using nlohmann::json;

const std::vector<std::string> names = {"qivwebnovel", "qivprepub", "qivlightnovel", "qivmanga", "qivanime"};

// The instance calls in arrival order, "METHOD target", tunnels left out.
std::vector<std::string> instance_calls(const StandIn& standin) {
  std::vector<std::string> calls;
  for (const auto& r : standin.requests())
    if (r.server == "lemmy" && r.method != "CONNECT") calls.push_back(r.method + " " + r.target);
  return calls;
}

// v4's post: v3's without the `auth` member.
std::string create_post_v4(std::string_view name, int community_id, std::string_view url) {
  std::string body = create_post(name, community_id, url);
  return body.substr(0, body.rfind(",\"auth\":")) + "}";
}

const std::string login_v4 = "POST /api/v4/account/auth/login";
std::vector<std::string> lookups_v4() {
  std::vector<std::string> calls;
  for (const auto& name : names) calls.push_back("GET /api/v4/community?name=" + name);
  return calls;
}

class ApiV4 : public Lemmy019 {
 protected:
  void start_10(json scenario, std::vector<std::string> args = {}) {
    start_lemmy("1.0", std::move(scenario), std::move(args));
  }
  Bot& run_v4(std::vector<std::string> env = {}) {
    env.insert(env.begin(), "FEEDPOSTER_LEMMY_API=v4");
    bot.reset();
    bot.emplace(work, *standin, env);
    return *bot;
  }
  std::vector<LoggedRequest> posts_v4() const { return standin->api("POST", "/api/v4/post"); }
  std::vector<std::string> post_bodies_v4() const {
    std::vector<std::string> bodies;
    for (const auto& r : posts_v4()) bodies.push_back(r.body);
    return bodies;
  }
  // Runs the bot until `posts` v4 posts have come, then a second more; leaves it killed.
  void until_posts(std::size_t posts, Seconds limit = 30s) {
    ASSERT_TRUE(bot->wait_until([&] { return posts_v4().size() >= posts; }, limit)) << bot->err();
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(bot->running()) << bot->err();
    bot->kill();
  }
};

// The setting alone: the login of v4 asking to stay logged in, one lookup per
// community name, the post without `auth`; every call after the login
// carries the token in the header and none in its URL or body.
TEST_F(ApiV4, LogsInLooksUpAndPostsOnV4sRoutes) {
  start_10({{"account", {{"username", user}, {"password", password}}}});
  write_files({feed("a.json")});
  put("a.json", "Feed A", {{"Chapter 1", u1}});
  run_v4();
  until_posts(1);
  EXPECT_EQ(bot->out(), first_cycle_output(bot->out(), {"Chapter 1"}));
  EXPECT_EQ(bot->err(), "");
  std::vector<std::string> expected{login_v4};
  for (const auto& call : lookups_v4()) expected.push_back(call);
  expected.emplace_back("POST /api/v4/post");
  EXPECT_EQ(instance_calls(*standin), expected);
  const auto logins = standin->api("POST", "/api/v4/account/auth/login");
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].body, R"({"username_or_email":"feedbot","password":)" + json(password).dump() +
                                R"(,"stay_logged_in":true})");
  for (const auto& r : standin->requests())
    if (r.server == "lemmy" && r.method != "CONNECT" && r.target != "/api/v4/account/auth/login") {
      EXPECT_TRUE(r.header("Authorization").value_or("").starts_with("Bearer eyJ")) << r.target;
    }
  EXPECT_EQ(post_bodies_v4(), std::vector<std::string>{create_post_v4("Chapter 1", 5, u1)});
  EXPECT_EQ(posts_json(), pretty({{"Feed A", u1}}));
}

// The list instead of the lookups: its pages are followed by their cursors
// to the end, so a community far down the list is found (qivmanga comes
// after 60 fillers, on the second page of 50).
TEST_F(ApiV4, ListIsReadPageByPageToItsEnd) {
  start_10({}, {"--filler-communities", "60"});
  write_files({feed("a.json")});
  put("a.json", "Feed A", {{"Chapter 1", u1}});
  run_v4({"FEEDPOSTER_COMMUNITY_LOOKUP=list"});
  until_posts(1);
  EXPECT_EQ(bot->err(), "");
  const auto calls = instance_calls(*standin);
  ASSERT_EQ(calls.size(), 4u) << testing::PrintToString(calls);
  EXPECT_EQ(calls[1], "GET /api/v4/community/list?limit=50");
  // The cursor of the 50th community (filler 50, id 1050).
  EXPECT_EQ(calls[2], "GET /api/v4/community/list?page_cursor=Yj1mYWxzZSZpPTEwNTA&limit=50");
  EXPECT_EQ(post_bodies_v4(), std::vector<std::string>{create_post_v4("Chapter 1", 5, u1)});
}

// A list whose last page is full ends with an empty page.
TEST_F(ApiV4, ListEndsOnAnEmptyPage) {
  start_10({}, {"--filler-communities", "95"});  // 100 communities: two full pages
  write_files({feed("a.json")});
  put("a.json", "Feed A", {{"Chapter 1", u1}});
  run_v4({"FEEDPOSTER_COMMUNITY_LOOKUP=list"});
  until_posts(1);
  EXPECT_EQ(bot->err(), "");
  EXPECT_EQ(standin->api("GET", "/api/v4/community/list").size(), 3u);
  EXPECT_EQ(post_bodies_v4(), std::vector<std::string>{create_post_v4("Chapter 1", 5, u1)});
}

// A page answered with an error status stops the bot with the status and
// the code (here the message limit of 1.0, one call a minute: the login
// does not count against it, the first page does).
TEST_F(ApiV4, ListPageRefusedStopsWithItsStatusAndCode) {
  start_10({}, {"--filler-communities", "60", "--message-limit", "1"});
  write_files({});
  run_v4({"FEEDPOSTER_COMMUNITY_LOOKUP=list"});
  ASSERT_TRUE(bot->wait_exit(30s)) << bot->err();
  EXPECT_EQ(bot->exit_code(), 101);
  EXPECT_EQ(bot->err(), "The community list could not be loaded: status 429, too_many_requests\n");
  EXPECT_EQ(bot->out(), std::string(user) + "\n");
  EXPECT_EQ(standin->api("GET", "/api/v4/community/list").size(), 2u);
}

struct RefusalCase {
  std::string name;
  json scenario;
  std::string err;
  std::string posts_after;
};
void PrintTo(const RefusalCase& row, std::ostream* os) { *os << row.name; }

class ApiV4Refusal : public ApiV4, public testing::WithParamInterface<RefusalCase> {};

// v4's refusals of a post: a community the instance does not have is
// 404 not_found, reported, and the entry stays recorded (sending it again
// cannot help); one that can pass (5xx) puts the entry back.
TEST_P(ApiV4Refusal, IsReportedWithV4sCode) {
  const RefusalCase& c = GetParam();
  start_10(c.scenario);
  write_files({feed("a.json")});
  put("a.json", "Feed A", {{"Chapter 1", u1}});
  run_v4();
  until_posts(1);
  EXPECT_EQ(bot->err(), c.err);
  EXPECT_EQ(posts_json(), c.posts_after);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ApiV4Refusal,
    testing::Values(
        RefusalCase{"UnknownCommunity",
                    {{"directory", {{2, "qivwebnovel"}}}},
                    "Post \"Chapter 1\" was refused: status 404, not_found\n",
                    pretty({{"Feed A", u1}})},
        RefusalCase{
            "InvalidTitle",
            {{"posts",
              json::array({{{"status", 400},
                            {"body", {{"error", "invalid_post_title"}, {"cause", "InvalidPostTitle"}}}}})}},
            "Post \"Chapter 1\" was refused: status 400, invalid_post_title\n",
            pretty({{"Feed A", u1}})},
        RefusalCase{"ServerError",
                    {{"posts", json::array({{{"status", 503}}})}},
                    "Post \"Chapter 1\" was refused: status 503, unknown\n",
                    "[]"}),
    [](const auto& row) { return row.param.name; });

// A wrong password: v4's 401 incorrect_login, named, then the stop.
TEST_F(ApiV4, WrongPasswordIsNamedInTheReport) {
  start_10({{"account", {{"username", user}, {"password", "another password"}}}});
  write_files({});
  run_v4();
  ASSERT_TRUE(bot->wait_exit(30s));
  EXPECT_EQ(bot->exit_code(), 101);
  EXPECT_EQ(bot->out(), std::string(user) + "\nError Code: 401\n");
  EXPECT_EQ(bot->err(), "Login was refused: status 401, incorrect_login\nJWT Token could not be acquired\n");
  EXPECT_EQ(instance_calls(*standin), std::vector<std::string>{login_v4});
}

// A post over the rate limit: 429 too_many_requests, waited out as the line
// says, then sent again; both entries are posted once.
TEST_F(ApiV4, RateLimitAnswered429IsWaitedOut) {
  start_10({}, {"--post-limit", "1", "--post-window", "20"});
  write_files({feed("a.json"), feed("b.json")});
  put("a.json", "Feed A", {{"Chapter 1", u1}});
  put("b.json", "Feed B", {{"Chapter 2", u2}});
  run_v4();
  until_posts(3, 60s);
  EXPECT_EQ(bot->err(), "Post \"Chapter 2\" is rate limited; sending it again in 30 s\n");
  const auto posts = posts_v4();
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_EQ(posts[0].body, create_post_v4("Chapter 1", 5, u1));
  EXPECT_EQ(posts[1].body, create_post_v4("Chapter 2", 5, u2));
  EXPECT_EQ(posts[2].body, posts[1].body);
  EXPECT_GE(posts[2].time - posts[1].time, 29.5);
  EXPECT_EQ(posts_json(), pretty({{"Feed A", u1}, {"Feed B", u2}}));
}

// v4 reads the token from the header only: the header turned off with it is
// refused at start, before anything is read or sent.
TEST_F(ApiV4, TokenHeaderTurnedOffIsRefusedAtStart) {
  start_10({});
  write_files({});
  run_v4({"FEEDPOSTER_TOKEN_HEADER=OFF"});
  ASSERT_TRUE(bot->wait_exit(30s));
  EXPECT_EQ(bot->exit_code(), 101);
  EXPECT_EQ(bot->out(), "");
  EXPECT_EQ(
      bot->err(),
      "FEEDPOSTER_TOKEN_HEADER is \"OFF\"; expected ON or unset with FEEDPOSTER_LEMMY_API=v4, which reads "
      "the token from the Authorization header only.\n");
  EXPECT_TRUE(standin->requests().empty());
}

// v4 against Lemmy 0.19, which has no such routes: the login's 404 stops it.
TEST_F(ApiV4, AgainstLemmy019TheLoginIsNotFound) {
  start_019({}, {});
  write_files({});
  run_v4();
  ASSERT_TRUE(bot->wait_exit(30s));
  EXPECT_EQ(bot->exit_code(), 101);
  EXPECT_EQ(bot->out(), std::string(user) + "\nError Code: 404\n");
  EXPECT_EQ(bot->err(), "Login was refused: status 404\nJWT Token could not be acquired\n");
}

}  // namespace

// Every entry posted exactly once: the bot killed (SIGKILL) at the moments
// that matter and started again, and answers lost after the instance stored
// the post, against the stand-in's Lemmy 0.19 and 1.0.
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "fixture.h"

namespace {

using namespace e2e;
using namespace e2e::fixture;
using nlohmann::json;
namespace fs = std::filesystem;

// Whether strace can run a program here (ptrace may be forbidden).
bool strace_works() {
  static const bool works = [] {
    if (!fs::exists("/usr/bin/strace")) return false;
    return std::system("/usr/bin/strace -o /dev/null -e trace=fsync /bin/true >/dev/null 2>&1") == 0;
  }();
  return works;
}

// The process that `tracer` (strace) runs.
pid_t tracee_of(pid_t tracer) {
  std::ifstream children("/proc/" + std::to_string(tracer) + "/task/" + std::to_string(tracer) + "/children");
  pid_t pid = -1;
  children >> pid;
  return pid;
}

class PostedOnce : public Lemmy019, public testing::WithParamInterface<std::string> {
 protected:
  const std::string& version() const { return GetParam(); }
  bool v1() const { return version() == "1.0"; }

  // The stand-in as the version, logins without limit (the bot starts many times).
  void start(json scenario, std::vector<std::string> args = {}) {
    args.insert(args.end(), {"--login-limit", "0"});
    start_lemmy(version(), std::move(scenario), std::move(args));
  }

  // Two feeds with one new entry each, posting to qivmanga (id 5).
  void two_feeds() {
    write_files({feed("a.json"), feed("b.json")});
    put("a.json", "Feed A", {{"Chapter 1", u1}});
    put("b.json", "Feed B", {{"Chapter 2", u2}});
  }

  // The bot with the settings for today's instances, every fsync held for
  // `delay` by strace, so that a kill lands inside a save or between two.
  Bot& run_traced_bot(std::chrono::milliseconds delay) {
    BotOptions options;
    options.env = {"FEEDPOSTER_TOKEN_HEADER=ON", "FEEDPOSTER_COMMUNITY_LOOKUP=name"};
    options.program = "/usr/bin/strace";
    options.args = {"-o",
                    "/dev/null",
                    "-e",
                    "trace=fsync",
                    "-e",
                    "inject=fsync:delay_enter=" + std::to_string(delay.count() * 1000),
                    FEEDPOSTER_BOT_PATH};
    bot.reset();
    bot.emplace(work, *standin, std::move(options));
    return *bot;
  }

  // SIGKILL to the bot that strace runs, which must be held in an fsync at
  // that moment (inside a save); strace ends with it.
  void kill_traced() {
    const pid_t traced = tracee_of(bot->pid());
    ASSERT_GT(traced, 0);
    std::string call;
    std::ifstream("/proc/" + std::to_string(traced) + "/syscall") >> call;
    ::kill(traced, SIGKILL);
    ASSERT_TRUE(bot->wait_exit(10s));
    EXPECT_EQ(call, std::to_string(SYS_fsync)) << "the kill came outside a save";
  }

  json outbox() const {
    const std::string text = read_file(work / "outbox.json");
    return text.empty() ? json() : json::parse(text, nullptr, false);
  }
  bool outbox_holds(const std::function<bool(const json&)>& test) const {
    const json o = outbox();
    return o.is_object() && test(o);
  }

  // Runs the bot again until each of `urls` is on the instance and the
  // outbox is empty, then checks that each is there exactly once and recorded.
  void restart_and_expect_each_once(const std::vector<Record>& records, Seconds limit = 60s) {
    run_bearer_name_bot();
    ASSERT_TRUE(bot->wait_until(
        [&] {
          for (const auto& r : records)
            if (standin->made(r.last_post_url) == 0) return false;
          return outbox_holds([](const json& o) { return o["entries"].empty(); });
        },
        limit))
        << bot->out() << bot->err();
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(bot->running()) << bot->err();
    bot->kill();
    expect_each_once(records);
  }

  void expect_each_once(const std::vector<Record>& records) {
    for (const auto& r : records) EXPECT_EQ(standin->made(r.last_post_url), 1u) << r.last_post_url;
    EXPECT_EQ(standin->stored().size(), records.size());
    EXPECT_EQ(posts_json(), pretty(records));
    EXPECT_EQ(count(read_file(work / "outbox.json"), token), 0u);
  }

  // The requests to the instance, CONNECT lines left out, as "METHOD /path".
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (const auto& r : standin->requests())
      if (r.server == "lemmy" && r.method != "CONNECT")
        out.push_back(r.method + " " + r.target.substr(0, r.target.find('?')));
    return out;
  }
  std::string look_up_path() const { return v1() ? "GET /api/v4/post/list" : "GET /api/v3/search"; }
};

// Killed inside the first save of the outbox, while its file is flushed to
// disk before it is renamed into place: nothing was saved, and the next
// start finds both entries new.
TEST_P(PostedOnce, KillInsideTheOutboxSave) {
  if (!strace_works()) GTEST_SKIP() << "strace cannot run programs here";
  start({});
  two_feeds();
  run_traced_bot(3000ms);
  ASSERT_TRUE(bot->wait_until([&] { return standin->feed_requests().size() >= 2; }, 60s)) << bot->err();
  std::this_thread::sleep_for(1s);  // past the feed pause, inside the held fsync
  kill_traced();
  EXPECT_FALSE(fs::exists(work / "outbox.json"));
  EXPECT_EQ(posts_json(), "");
  EXPECT_TRUE(standin->posts().empty());
  restart_and_expect_each_once({{"Feed A", u1}, {"Feed B", u2}});
  EXPECT_EQ(standin->posts().size(), 2u);
}

// Killed between the two saves of the outbox and posts.json (the outbox
// holds the post history, posts.json not yet): the next start takes the
// history from the outbox and sends its posts; the feed checks find them
// recorded.
TEST_P(PostedOnce, KillInsideTheSaveBeforePostsJson) {
  if (!strace_works()) GTEST_SKIP() << "strace cannot run programs here";
  start({});
  two_feeds();
  run_traced_bot(1500ms);
  ASSERT_TRUE(bot->wait_until(
      [&] { return outbox_holds([](const json& o) { return o.contains("post_history"); }); }, 60s))
      << bot->err();
  kill_traced();
  EXPECT_EQ(posts_json(), "");  // created empty at start, not saved yet
  EXPECT_TRUE(standin->posts().empty());
  restart_and_expect_each_once({{"Feed A", u1}, {"Feed B", u2}});
  EXPECT_EQ(standin->posts().size(), 2u);
}

// Killed after the first post was marked sent, before it went out: the next
// start looks for it, does not find it, and sends it once.
TEST_P(PostedOnce, KillAfterThePostIsMarkedSentBeforeItGoesOut) {
  if (!strace_works()) GTEST_SKIP() << "strace cannot run programs here";
  start({});
  two_feeds();
  run_traced_bot(1500ms);
  ASSERT_TRUE(bot->wait_until(
      [&] {
        return outbox_holds(
            [](const json& o) { return !o["entries"].empty() && o["entries"][0]["state"] == "sent"; });
      },
      60s))
      << bot->err();
  kill_traced();
  ASSERT_TRUE(standin->posts().empty());
  EXPECT_EQ(posts_json(), pretty({{"Feed A", u1}, {"Feed B", u2}}));
  restart_and_expect_each_once({{"Feed A", u1}, {"Feed B", u2}});
  // Looked for once, then sent with the key it had.
  const auto sent = calls();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), look_up_path()), 1);
  EXPECT_EQ(standin->posts().size(), 2u);
}

// Killed after the post went out, before its answer came (the instance
// stored it and is slow to answer): the next start finds it and does not
// send it again.
TEST_P(PostedOnce, KillAfterThePostWasSentBeforeItsAnswer) {
  start({{"posts", json::array({{{"status", 200}, {"delay", 20}}, {{"status", 200}}})}});
  two_feeds();
  run_bearer_name_bot();
  ASSERT_TRUE(bot->wait_until([&] { return standin->stored().size() >= 1; }, 30s)) << bot->err();
  bot->kill();
  ASSERT_TRUE(outbox_holds([](const json& o) {
    return o["entries"].size() == 2u && o["entries"][0]["state"] == "sent";
  })) << read_file(work / "outbox.json");
  restart_and_expect_each_once({{"Feed A", u1}, {"Feed B", u2}});
  EXPECT_EQ(standin->posts().size(), 2u);
  EXPECT_NE(bot->err().find("Post \"Chapter 1\" is on the instance already; it is not sent again"),
            std::string::npos)
      << bot->err();
}

// Killed while a post waits out the rate limit: the post was not made (the
// instance said so), and the next start sends it once, with a new key.
TEST_P(PostedOnce, KillInsideARateLimitWait) {
  start({}, {"--post-limit", "1", "--post-window", "20"});
  two_feeds();
  run_bearer_name_bot();
  ASSERT_TRUE(bot->wait_until([&] { return bot->err().find("is rate limited") != std::string::npos; }, 30s))
      << bot->err();
  bot->kill();
  ASSERT_TRUE(outbox_holds([](const json& o) {
    return o["entries"].size() == 1u && o["entries"][0]["state"] == "unsent";
  })) << read_file(work / "outbox.json");
  restart_and_expect_each_once({{"Feed A", u1}, {"Feed B", u2}}, 90s);
  // Every sending of a post carries a key of its own: 1.0 keeps a key
  // whatever it answered, and would have made nothing for a key it has seen.
  std::vector<std::string> keys;
  for (const auto& p : standin->posts()) keys.push_back(p.header("Idempotency-Key").value_or(""));
  ASSERT_GE(keys.size(), 3u);
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
  for (const auto& k : keys) EXPECT_EQ(k.size(), 32u) << k;
}

// The instance stores the post and closes the connection without an answer:
// the post goes out once (libcurl does not send it again), the bot stops,
// and the next start finds it made.
TEST_P(PostedOnce, AnswerCutAfterThePostIsStored) {
  start({{"posts", json::array({{{"cut", true}}, {{"status", 200}}})}});
  two_feeds();
  run_bearer_name_bot();
  ASSERT_TRUE(bot->wait_exit(30s)) << bot->err();
  EXPECT_EQ(bot->exit_code(), 101);
  EXPECT_TRUE(bot->err().starts_with("error sending request for url (https://lemmy.test/api/v3/post): "))
      << bot->err();
  ASSERT_EQ(standin->posts().size(), 1u);
  // On a connection of its own, not the one of the login.
  EXPECT_NE(standin->posts()[0].conn, standin->api("POST", "/api/v3/user/login").at(0).conn);
  // The post without an answer stays recorded and in the outbox; the one
  // after it was never sent and goes back to its feed.
  EXPECT_EQ(posts_json(), pretty({{"Feed A", u1}}));
  ASSERT_TRUE(outbox_holds([](const json& o) {
    return o["entries"].size() == 1u && o["entries"][0]["state"] == "sent";
  })) << read_file(work / "outbox.json");
  EXPECT_EQ(count(read_file(work / "outbox.json"), token), 0u);

  restart_and_expect_each_once({{"Feed A", u1}, {"Feed B", u2}});
  // One post of the entry before the bot looked for it, none after; then the other entry.
  std::vector<std::string> sent;
  for (const auto& r : standin->requests())
    if (r.server == "lemmy" && r.method != "CONNECT")
      sent.push_back(r.method == "POST" && r.target == "/api/v3/post"
                         ? json::parse(r.body).at("url").get<std::string>()
                         : r.method + " " + r.target.substr(0, r.target.find('?')));
  const auto look_up = std::find(sent.begin(), sent.end(), look_up_path());
  ASSERT_NE(look_up, sent.end());
  EXPECT_EQ(std::count(sent.begin(), look_up, u1), 1);
  EXPECT_EQ(std::count(look_up, sent.end(), u1), 0);
  EXPECT_EQ(std::count(look_up, sent.end(), u2), 1);
  // The look-up finds the bot's own post: its person id from the site answer.
  const auto site = standin->api("GET", "/api/v3/site");
  ASSERT_EQ(site.size(), 1u);
  const auto query = standin->api("GET", look_up_path().substr(4));
  ASSERT_EQ(query.size(), 1u);
  EXPECT_EQ(
      query[0].target,
      v1()
          ? "/api/v4/post/"
            "list?community_id=5&creator_id=7&search_term=https%3A%2F%2Fpublisher.example%2Fseries%2Fch-1&"
            "search_url_only=true"
          : "/api/v3/"
            "search?type_=Url&q=https%3A%2F%2Fpublisher.example%2Fseries%2Fch-1&community_id=5&creator_id=7");
  EXPECT_EQ(query[0].header("Authorization"), "Bearer " + std::string(token));
}

INSTANTIATE_TEST_SUITE_P(Versions, PostedOnce, testing::Values("0.19", "1.0"), [](const auto& row) {
  return row.param == "1.0" ? std::string("Lemmy1_0") : std::string("Lemmy0_19");
});

// Lemmy 1.0: the stored post is not found yet (still being written), so the
// bot sends it again with the same key, and 1.0 answers 422 with an empty
// body: made by the first sending.
TEST_F(Lemmy019, KeyKnownToLemmy1_0MeansTheFirstSendingMadeThePost) {
  start_lemmy("1.0", {{"posts", json::array({{{"cut", true}, {"hidden", 120}}, {{"status", 200}}})}},
              {"--login-limit", "0"});
  write_files({feed("a.json")});
  put("a.json", "Feed A", {{"Chapter 1", u1}});
  run_bearer_name_bot();
  ASSERT_TRUE(bot->wait_exit(30s)) << bot->err();
  EXPECT_EQ(bot->exit_code(), 101);
  run_bearer_name_bot();
  ASSERT_TRUE(bot->wait_until([&] { return bot->err().find("was made already") != std::string::npos; }, 30s))
      << bot->err();
  std::this_thread::sleep_for(1s);
  bot->kill();
  EXPECT_EQ(bot->err(), "Post \"Chapter 1\" was made already: the instance knows its Idempotency-Key\n");
  EXPECT_EQ(standin->made(u1), 1u);
  const auto posts = standin->posts();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].header("Idempotency-Key"), posts[1].header("Idempotency-Key"));
  EXPECT_EQ(posts[0].body, posts[1].body);
  EXPECT_EQ(posts_json(), pretty({{"Feed A", u1}}));
  EXPECT_EQ(read_file(work / "outbox.json"), "{\n  \"entries\": []\n}");
}

// A stop signal while a post's answer is outstanding: the answer is waited
// for and settles the post; the bot then ends with status 0.
TEST_F(Lemmy019, StopSignalWaitsForThePostsAnswer) {
  start_019({{"posts", json::array({{{"status", 200}, {"delay", 3}}})}}, {});
  write_files({feed("a.json"), feed("b.json")});
  put("a.json", "Feed A", {{"Chapter 1", u1}});
  put("b.json", "Feed B", {{"Chapter 2", u2}});
  run_bearer_name_bot();
  ASSERT_TRUE(bot->wait_until([&] { return standin->posts().size() >= 1; }, 30s)) << bot->err();
  const auto signalled = std::chrono::steady_clock::now();
  bot->send_signal(SIGTERM);
  ASSERT_TRUE(bot->wait_exit(10s));
  EXPECT_GE(std::chrono::steady_clock::now() - signalled, 2s);
  EXPECT_EQ(bot->exit_code(), 0);
  EXPECT_EQ(bot->err(), "Stopped by SIGTERM\n");
  // The first accepted and recorded; the second never sent, put back.
  EXPECT_EQ(standin->posts().size(), 1u);
  EXPECT_EQ(posts_json(), pretty({{"Feed A", u1}}));
  EXPECT_EQ(read_file(work / "outbox.json"), "{\n  \"entries\": []\n}");
}

// A refusal whose body is cut short says nothing of why: it may have been a
// rate limit. The post was not made; its entry goes back to its feed rather
// than counting as refused for good.
TEST_F(Lemmy019, RefusalWhoseBodyIsCutShortIsNoRefusalForGood) {
  start_019({{"posts",
              json::array({{{"status", 400}, {"body", {{"error", "rate_limit_error"}}}, {"truncate", 5}}})}},
            {});
  write_files({feed("a.json")});
  put("a.json", "Feed A", {{"Chapter 1", u1}});
  run_bearer_name_bot();
  ASSERT_TRUE(bot->wait_until([&] { return bot->err().find("was refused") != std::string::npos; }, 30s))
      << bot->err();
  // The entry put back: posts.json saved, then outbox.json without the history it carried.
  const auto settled = [&] {
    return posts_json() == "[]" && read_file(work / "outbox.json") == "{\n  \"entries\": []\n}";
  };
  ASSERT_TRUE(bot->wait_until(settled, 5s)) << posts_json() << read_file(work / "outbox.json");
  bot->kill();
  EXPECT_EQ(bot->err(), "Post \"Chapter 1\" was refused: status 400\n");
  EXPECT_EQ(standin->made(u1), 0u);
}

// With the default settings (the older API) no Idempotency-Key goes out, and
// the look-up after a lost answer carries the token as its `auth` parameter.
TEST_F(EndToEnd, DefaultSettingsLookForAPostWithALostAnswerToo) {
  start_standin({{"posts", json::array({{{"cut", true}}, {{"status", 200}}})}});
  write_files({feed("a.json")});
  put("a.json", "Feed A", {{"Chapter 1", u1}});
  run_bot();
  ASSERT_TRUE(bot->wait_exit(30s)) << bot->err();
  EXPECT_EQ(bot->exit_code(), 101);
  run_bot();
  ASSERT_TRUE(bot->wait_until(
      [&] { return bot->err().find("is on the instance already") != std::string::npos; }, 30s))
      << bot->err();
  std::this_thread::sleep_for(1s);
  bot->kill();
  EXPECT_EQ(standin->made(u1), 1u);
  ASSERT_EQ(standin->posts().size(), 1u);
  EXPECT_EQ(standin->posts()[0].header("Idempotency-Key"), std::nullopt);
  EXPECT_EQ(standin->posts()[0].body, create_post("Chapter 1", 5, u1));
  const auto search = standin->api("GET", "/api/v3/search");
  ASSERT_EQ(search.size(), 1u);
  EXPECT_EQ(search[0].target,
            "/api/v3/search?type_=Url&q=https%3A%2F%2Fpublisher.example%2Fseries%2Fch-1"
            "&community_id=5&creator_id=7&auth=" +
                std::string(token));
  EXPECT_EQ(bot->out(), first_cycle_output(bot->out(), {}));
  EXPECT_EQ(posts_json(), pretty({{"Feed A", u1}}));
}

}  // namespace

// No entry lost, none posted twice: the bot against the stand-in's Lemmy 0.19
// and 1.0 answers (rate limits, tokens, titles), stop signals, the command
// line, a second bot in the same directory, and the journal.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "fixture.h"

namespace {

using namespace e2e;
using namespace e2e::fixture;
using nlohmann::json;
namespace fs = std::filesystem;

class NoEntryLost : public Lemmy019 {
 protected:
  // Two feeds with one new entry each, posting to qivmanga (id 5 in the
  // stand-in's default directory).
  void two_feeds() {
    write_files({feed("a.json"), feed("b.json")});
    put("a.json", "Feed A", {{"Chapter 1", u1}});
    put("b.json", "Feed B", {{"Chapter 2", u2}});
  }

  std::string login_body(bool stay) const {
    return R"({"username_or_email":)" + json(user).dump() + R"(,"password":)" + json(password).dump() +
           (stay ? R"(,"stay_logged_in":true})" : "}");
  }
};

// Lemmy 1.0 answers a post over its rate limit with 429: the post waits, as
// the line says, and is sent again; both entries are posted once.
TEST_F(NoEntryLost, RateLimitAnswered429IsWaitedOut) {
  start_lemmy("1.0", {}, {"--post-limit", "1", "--post-window", "20"});
  two_feeds();
  run_bearer_name_bot();
  ASSERT_TRUE(bot->wait_until([&] { return standin->posts().size() >= 3; }, 60s)) << bot->err();
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(bot->running()) << bot->err();
  bot->kill();
  EXPECT_EQ(bot->err(), "Post \"Chapter 2\" is rate limited; sending it again in 30 s\n");
  const auto posts = standin->posts();
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_EQ(posts[0].body, create_post("Chapter 1", 5, u1));
  EXPECT_EQ(posts[1].body, create_post("Chapter 2", 5, u2));
  EXPECT_EQ(posts[2].body, posts[1].body);
  EXPECT_GE(posts[2].time - posts[1].time, 29.5);
  EXPECT_EQ(posts_json(), pretty({{"Feed A", u1}, {"Feed B", u2}}));
}

// The settings for today's instances ask to stay logged in, so 1.0's token
// outlives its lifetime: the next cycle's post goes through without a login.
TEST_F(NoEntryLost, TokenOfALoginThatStaysLoggedInOutlivesItsLifetime) {
  start_lemmy("1.0", {}, {"--token-lifetime", "2"});
  write_files({feed("a.json")});
  put("a.json", "Feed A", {{"Chapter 1", u1}});
  run_bearer_name_bot();
  ASSERT_TRUE(bot->wait_until([&] { return standin->posts().size() >= 1; }, 30s)) << bot->err();
  put("a.json", "Feed A", {{"Chapter 2", u2}, {"Chapter 1", u1}});
  ASSERT_TRUE(bot->wait_until([&] { return standin->posts().size() >= 2; }, 90s)) << bot->err();
  ASSERT_TRUE(bot->wait_until([&] { return posts_json() == pretty({{"Feed A", u2}}); }, 5s)) << posts_json();
  bot->kill();
  EXPECT_EQ(bot->err(), "");
  const auto logins = standin->api("POST", "/api/v3/user/login");
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].body, login_body(true));
}

struct RevokedCase {
  std::string name;
  json posts;  // the scripted answers to the posts
  std::size_t sent;
  std::string err;
  std::vector<Record> records;
};
void PrintTo(const RevokedCase& row, std::ostream* os) { *os << row.name; }

class RevokedToken : public NoEntryLost, public testing::WithParamInterface<RevokedCase> {};

// A token the instance no longer takes (revoked, expired): the bot logs in
// again and sends the post once more; refused still, its entry is put back.
TEST_P(RevokedToken, LogsInAgainAndSendsThePostOnceMore) {
  const RevokedCase& c = GetParam();
  start_019({{"posts", c.posts}}, {});
  write_files({feed("a.json")});
  put("a.json", "Feed A", {{"Chapter 1", u1}});
  run_bearer_name_bot();
  ASSERT_TRUE(bot->wait_until([&] { return standin->posts().size() >= c.sent; }, 30s)) << bot->err();
  ASSERT_TRUE(bot->wait_until([&] { return posts_json() == pretty(c.records); }, 5s)) << posts_json();
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(bot->running()) << bot->err();
  bot->kill();
  EXPECT_EQ(bot->err(), c.err);
  EXPECT_EQ(standin->posts().size(), c.sent);
  EXPECT_EQ(standin->api("POST", "/api/v3/user/login").size(), 2u);
  for (const auto& p : standin->posts()) EXPECT_EQ(p.body, create_post("Chapter 1", 5, u1));
}

INSTANTIATE_TEST_SUITE_P(Rows, RevokedToken,
                         testing::Values(RevokedCase{"AcceptedAfterTheNewLogin",
                                                     json::array({{{"status", 401}}, {{"status", 200}}}),
                                                     2,
                                                     "",
                                                     {{"Feed A", u1}}},
                                         RevokedCase{
                                             "StillRefused",
                                             json::array({{{"status", 401}}}),
                                             2,
                                             "Post \"Chapter 1\" was refused: status 401, incorrect_login\n",
                                             {}}),
                         [](const auto& row) { return row.param.name; });

// A title longer than Lemmy takes is cut to 199 characters and "…": the
// instance accepts it, and the entry is posted once.
TEST_F(NoEntryLost, LongTitleIsCutSoThatTheInstanceTakesIt) {
  start_019({}, {});
  const std::string title = "Volume 3 Chapter 12: " + std::string(209, 'x');  // 230 characters
  const std::string sent = title.substr(0, 199) + "\u2026";
  write_files({feed("a.json")});
  put("a.json", "Feed A", {{title, u1}});
  run_bearer_name_bot();
  ASSERT_TRUE(bot->wait_until([&] { return standin->posts().size() >= 1; }, 30s)) << bot->err();
  std::this_thread::sleep_for(1500ms);
  bot->kill();
  EXPECT_EQ(bot->out(), first_cycle_output(bot->out(), {sent}));
  EXPECT_EQ(bot->err(), "");
  EXPECT_EQ(post_bodies(), std::vector<std::string>{create_post(sent, 5, u1)});
  EXPECT_EQ(posts_json(), pretty({{"Feed A", u1}}));
}

// SIGTERM while a post waits out the rate limit: the bot ends at once with
// status 0 and puts the waiting entry back; the posted one stays recorded.
// Started again, it posts the waiting entry and nothing twice.
TEST_F(NoEntryLost, StopSignalDuringARateLimitWaitPutsTheWaitingEntryBack) {
  start_019({}, {"--post-limit", "1", "--post-window", "600"});
  two_feeds();
  run_bearer_name_bot();
  ASSERT_TRUE(bot->wait_until([&] { return bot->err().find("is rate limited") != std::string::npos; }, 30s))
      << bot->err();
  const auto signalled = std::chrono::steady_clock::now();
  bot->send_signal(SIGTERM);
  ASSERT_TRUE(bot->wait_exit(5s));
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, 1500ms);
  EXPECT_EQ(bot->exit_code(), 0);
  EXPECT_EQ(bot->err(),
            "Post \"Chapter 2\" is rate limited; sending it again in 30 s\n"
            "Stopped by SIGTERM\n");
  EXPECT_EQ(posts_json(), pretty({{"Feed A", u1}}));
  ASSERT_EQ(standin->posts().size(), 2u);  // the second was refused for the rate limit
}

// SIGINT in the end-of-cycle wait ends the bot with status 0 and the
// cycle's records saved.
TEST_F(NoEntryLost, StopSignalInTheCycleWaitEndsWithTheRecordsSaved) {
  start_019({}, {});
  two_feeds();
  run_bearer_name_bot();
  ASSERT_TRUE(bot->wait_until([&] { return standin->posts().size() >= 2; }, 30s)) << bot->err();
  ASSERT_TRUE(bot->wait_until([&] { return posts_json() == pretty({{"Feed A", u1}, {"Feed B", u2}}); }, 5s));
  bot->send_signal(SIGINT);
  ASSERT_TRUE(bot->wait_exit(5s));
  EXPECT_EQ(bot->exit_code(), 0);
  EXPECT_EQ(bot->err(), "Stopped by SIGINT\n");
  EXPECT_EQ(posts_json(), pretty({{"Feed A", u1}, {"Feed B", u2}}));
}

// A wrong password is told apart from the login rate limit.
TEST_F(NoEntryLost, WrongPasswordIsNamedInTheReport) {
  start_lemmy("0.19", {{"account", {{"username", user}, {"password", "another password"}}}}, {});
  write_files({});
  run_bearer_name_bot();
  ASSERT_TRUE(bot->wait_exit(30s));
  EXPECT_EQ(bot->exit_code(), 101);
  EXPECT_EQ(bot->out(), std::string(user) + "\nError Code: 401\n");
  EXPECT_EQ(bot->err(), "Login was refused: status 401, incorrect_login\nJWT Token could not be acquired\n");
  EXPECT_EQ(count(bot->err(), "pa55"), 0u);
}

// ---- the command line, the directory lock, posts.json that cannot be examined

struct CommandLineCase {
  std::string name;
  std::vector<std::string> args;
  int status;
  std::string out, err;
};
void PrintTo(const CommandLineCase& row, std::ostream* os) { *os << row.name; }

class CommandLine : public EndToEnd, public testing::WithParamInterface<CommandLineCase> {};

// An argument never starts the bot: nothing is read, written or sent.
TEST_P(CommandLine, NeverStartsTheBot) {
  const CommandLineCase& c = GetParam();
  start_standin({});
  write_files({feed("a.json")});
  put("a.json", "Feed A", {{"Chapter 1", u1}});
  BotOptions options;
  options.args = c.args;
  bot.emplace(work, *standin, std::move(options));
  ASSERT_TRUE(bot->wait_exit(10s));
  EXPECT_EQ(bot->exit_code(), c.status);
  EXPECT_TRUE(bot->out().starts_with(c.out)) << bot->out();
  EXPECT_EQ(bot->err(), c.err);
  EXPECT_TRUE(standin->requests().empty());
  EXPECT_FALSE(fs::exists(work / "posts.json"));
}

const std::string usage_line = "usage: feedposter [--help | --version]\n";

INSTANTIATE_TEST_SUITE_P(
    Rows, CommandLine,
    testing::Values(
        CommandLineCase{"Help", {"--help"}, 0, usage_line + "\nPosts the new entries", ""},
        CommandLineCase{"Version",
                        {"--version"},
                        0,
                        "feedposter " FEEDPOSTER_PACKAGE_VERSION
                        "\nFEEDPOSTER_INSTANCE_URL=https://lemmy.test\n"
                        "FEEDPOSTER_TOKEN_HEADER=OFF\n",
                        ""},
        CommandLineCase{
            "Unknown", {"--once"}, 2, "", "feedposter: unexpected argument '--once'\n" + usage_line},
        CommandLineCase{
            "HelpAndMore", {"--help", "now"}, 2, "", "feedposter: unexpected argument 'now'\n" + usage_line}),
    [](const auto& row) { return row.param.name; });

// A second bot in the directory of a running one stops before it reads or
// sends anything, so no entry is posted twice.
TEST_F(EndToEnd, SecondBotInTheSameDirectoryStopsAtOnce) {
  start_standin({});
  write_files({feed("a.json")});
  put("a.json", "Feed A", {{"Chapter 1", u1}});
  run_bot();
  ASSERT_TRUE(bot->wait_until([&] { return standin->posts().size() >= 1; }, 30s)) << bot->err();
  Bot second(work, *standin);
  ASSERT_TRUE(second.wait_exit(10s));
  EXPECT_EQ(second.exit_code(), 101);
  EXPECT_EQ(second.out(), "");
  EXPECT_EQ(second.err(), "another feedposter is running in this directory\n");
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(bot->running());
  bot->kill();
  EXPECT_EQ(standin->api("POST", "/api/v3/user/login").size(), 1u);
  EXPECT_EQ(standin->posts().size(), 1u);
}

// A file the bot cannot use stops it at start, before a login is spent:
// posts.json that cannot be examined (a symbolic link loop, a link to
// nothing) is no missing file, and a file over 16 MiB is refused unread.
struct UnusableCase {
  std::string name;
  std::function<void(const fs::path&)> make;
  std::string err;
};
void PrintTo(const UnusableCase& row, std::ostream* os) { *os << row.name; }

class UnusableFileAtStart : public EndToEnd, public testing::WithParamInterface<UnusableCase> {};

TEST_P(UnusableFileAtStart, StopsTheBotBeforeTheLogin) {
  start_standin({});
  write_files({feed("a.json")});
  GetParam().make(work);
  run_bot();
  ASSERT_TRUE(bot->wait_exit(10s));
  EXPECT_EQ(bot->exit_code(), 101);
  EXPECT_EQ(bot->out(), "");
  EXPECT_EQ(bot->err(), GetParam().err);
  EXPECT_TRUE(standin->requests().empty());
  EXPECT_FALSE(fs::exists(work / "state"));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, UnusableFileAtStart,
    testing::Values(
        UnusableCase{
            "PostsJsonInASymlinkLoop",
            [](const fs::path& w) { fs::create_symlink("posts.json", w / "posts.json"); },
            "ERROR: posts.json could not be read:\n\nOs {\n    code: 40,\n    kind: FilesystemLoop,\n"
            "    message: \"Too many levels of symbolic links\",\n}\n"},
        UnusableCase{"PostsJsonLinkedToNothing",
                     [](const fs::path& w) { fs::create_symlink("state/posts.json", w / "posts.json"); },
                     "ERROR: posts.json could not be read:\n\nError {\n    kind: NotFound,\n"
                     "    message: \"a symbolic link to a file that does not exist\",\n}\n"},
        UnusableCase{"OutboxLinkedToNothing",
                     [](const fs::path& w) { fs::create_symlink("state/outbox.json", w / "outbox.json"); },
                     "ERROR: outbox.json could not be read:\n\nError {\n    kind: NotFound,\n"
                     "    message: \"a symbolic link to a file that does not exist\",\n}\n"},
        UnusableCase{
            "ConfigOverSixteenMebibytes",
            [](const fs::path& w) { fs::resize_file(w / "config.json", (std::uintmax_t{16} << 20) + 1); },
            "ERROR: config.json could not be read:\n\nError {\n    kind: FileTooLarge,\n"
            "    message: \"file is larger than 16 MiB\",\n}\n"}),
    [](const auto& row) { return row.param.name; });

// ---- the journal

// A datagram socket standing for the service manager's notification socket.
class NotifySocket {
 public:
  explicit NotifySocket(fs::path path) : path_(std::move(path)) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
    ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    timeval limit{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  ~NotifySocket() { ::close(fd_); }
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  // Every message received so far, in order.
  std::vector<std::string> received() {
    for (;;) {
      char buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n < 0) return messages_;
      messages_.emplace_back(buffer, static_cast<std::size_t>(n));
    }
  }
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  int fd_ = -1;
  std::vector<std::string> messages_;
};

// With standard error the journal, each report line carries its priority:
// a refused post at 3 (err), a rate-limit wait at 4 (warning). The service
// manager hears the end of the start-up and each cycle's status.
TEST_F(NoEntryLost, UnderTheJournalReportsCarryPrioritiesAndTheManagerHearsTheCycles) {
  start_019({{"posts", json::array({{{"status", 400}, {"body", {{"error", "language_not_allowed"}}}}})}},
            {"--post-limit", "1", "--post-window", "20"});
  two_feeds();
  NotifySocket manager(tmp.path() / "notify");
  BotOptions options;
  options.env = {"FEEDPOSTER_TOKEN_HEADER=ON", "FEEDPOSTER_COMMUNITY_LOOKUP=name",
                 "NOTIFY_SOCKET=" + manager.path().string()};
  options.journal = JournalStream::err;
  bot.emplace(work, *standin, std::move(options));
  ASSERT_TRUE(bot->wait_until([&] { return manager.received().size() >= 2; }, 60s)) << bot->err();
  bot->kill();
  EXPECT_EQ(bot->err(),
            "<3>Post \"Chapter 1\" was refused: status 400, language_not_allowed\n"
            "<4>Post \"Chapter 2\" is rate limited; sending it again in 30 s\n"
            "<3>Post \"Chapter 2\" was refused: status 400, language_not_allowed\n");
  const auto messages = manager.received();
  EXPECT_EQ(messages[0], "READY=1");
  EXPECT_TRUE(
      std::regex_match(messages[1], std::regex("STATUS=Cycle at [0-2][0-9]:[0-5][0-9]:[0-5][0-9] UTC: "
                                               "2 feeds, 0 posted, 2 refused")))
      << messages[1];
  // Refused for good: the entries stay recorded.
  EXPECT_EQ(posts_json(), pretty({{"Feed A", u1}, {"Feed B", u2}}));
}

// With standard output the journal, the cycle's line comes without the
// clear-screen sequence, so the journal keeps it as text.
TEST_F(EndToEnd, UnderTheJournalTheCycleLineIsPlainText) {
  start_standin({});
  write_files({});
  BotOptions options;
  options.journal = JournalStream::out;
  bot.emplace(work, *standin, std::move(options));
  ASSERT_TRUE(bot->wait_for_output("Started loop at")) << bot->err();
  bot->kill();
  EXPECT_TRUE(
      std::regex_match(bot->out(), std::regex(std::string(user) + "\nTODO: Etag list\nStarted loop at "
                                                                  "[0-2][0-9]:[0-5][0-9]:[0-5][0-9] UTC\n")))
      << bot->out();
}

}  // namespace

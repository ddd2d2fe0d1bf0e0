// The login's token kept in token.json (FEEDPOSTER_KEEP_TOKEN=ON): restarts
// that cost no login, a kept token the instance refuses, a token.json the
// bot does not trust, and the stops that name a file's owner and mode, a CA
// file that cannot be used, a feed's status and a misspelt setting.
#include <sys/stat.h>
#include <unistd.h>

#include "fixture.h"

namespace {

using namespace e2e;
using namespace e2e::fixture;
using nlohmann::json;
namespace fs = std::filesystem;

class KeptToken : public Lemmy019 {
 protected:
  const std::vector<std::string> keep = {"FEEDPOSTER_KEEP_TOKEN=ON"};

  std::size_t logins() const { return standin->api("POST", "/api/v3/user/login").size(); }

  // One start of the bot up to the end of its first cycle's feed checks and
  // `posts` posts in all, then SIGTERM, as `systemctl restart` sends it.
  void start_and_stop(std::size_t posts) {
    const std::size_t feeds_before = standin->feed_requests().size();
    run_bearer_name_bot(keep);
    ASSERT_TRUE(bot->wait_until([&] { return standin->feed_requests().size() > feeds_before; }, 30s))
        << bot->err();
    ASSERT_TRUE(bot->wait_until([&] { return standin->posts().size() >= posts; }, 30s)) << bot->err();
    std::this_thread::sleep_for(300ms);
    bot->send_signal(SIGTERM);
    ASSERT_TRUE(bot->wait_exit(10s));
    EXPECT_EQ(bot->exit_code(), 0) << bot->err();
  }

  json token_file() const { return json::parse(read_file(work / "token.json")); }

  // token.json as the bot leaves it: the bot's user's, mode 0600, this
  // instance and account, and the token the posts carry.
  void expect_token_file(std::string_view bearer) const {
    struct stat st {};
    ASSERT_EQ(::stat((work / "token.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    const json kept = token_file();
    EXPECT_EQ(kept["instance"], "https://lemmy.test");
    EXPECT_EQ(kept["username"], user);
    EXPECT_EQ("Bearer " + kept["jwt"].get<std::string>(), bearer);
  }
};

// Ten starts cost one login: the first keeps its token, the nine after it
// use that token, and the instance takes the post of the tenth with it. The
// token is never written to standard output or error.
TEST_F(KeptToken, TenRestartsCostOneLogin) {
  start_019({}, {});
  write_files({feed("a.json")});
  put("a.json", "Feed A", {{"Chapter 1", u1}});
  for (int start = 1; start <= 10; ++start) {
    if (start == 10) put("a.json", "Feed A", {{"Chapter 2", u2}, {"Chapter 1", u1}});
    start_and_stop(start == 10 ? 2 : 1);
    ASSERT_FALSE(HasFailure()) << "start " << start;
    const std::string jwt = token_file()["jwt"];
    EXPECT_EQ(count(bot->out() + bot->err(), jwt), 0u);
    EXPECT_EQ(bot->err(), start == 1 ? "Stopped by SIGTERM\n"
                                     : "Using the token kept in token.json: no login\nStopped by SIGTERM\n");
  }
  EXPECT_EQ(logins(), 1u);
  const auto posts = standin->posts();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[1].header("Authorization"), posts[0].header("Authorization"));
  expect_token_file(*posts[1].header("Authorization"));
  EXPECT_EQ(posts_json(), pretty({{"Feed A", u2}}));
}

// A kept token the instance no longer takes (here one no login of this
// instance handed out): the post is refused with 401, one login replaces
// the token, the post goes through, and the next start uses the new token.
TEST_F(KeptToken, TokenTheInstanceRefusesIsReplacedByOneLogin) {
  start_019({}, {});
  write_files({feed("a.json")});
  put("a.json", "Feed A", {{"Chapter 1", u1}});
  write_file(
      work / "token.json",
      json{{"instance", "https://lemmy.test"}, {"username", user}, {"jwt", "revoked-token-123"}}.dump());
  fs::permissions(work / "token.json", fs::perms::owner_read | fs::perms::owner_write);
  start_and_stop(2);
  EXPECT_EQ(bot->err(), "Using the token kept in token.json: no login\nStopped by SIGTERM\n");
  EXPECT_EQ(logins(), 1u);
  auto posts = standin->posts();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].header("Authorization"), "Bearer revoked-token-123");
  expect_token_file(*posts[1].header("Authorization"));
  EXPECT_EQ(posts_json(), pretty({{"Feed A", u1}}));

  put("a.json", "Feed A", {{"Chapter 2", u2}, {"Chapter 1", u1}});
  start_and_stop(3);
  EXPECT_EQ(logins(), 1u);
  posts = standin->posts();
  EXPECT_EQ(posts[2].header("Authorization"), posts[1].header("Authorization"));
}

struct UntrustedCase {
  std::string name;
  std::string content;  // of token.json; "" = a kept token of this instance and account
  fs::perms mode;
  bool other_owner;     // owned by uid 54321 (needs root)
  std::string warning;  // the line before the login
  bool link = false;    // token.json a symbolic link to the file with that content
};
void PrintTo(const UntrustedCase& row, std::ostream* os) { *os << row.name; }

class UntrustedTokenFile : public KeptToken, public testing::WithParamInterface<UntrustedCase> {};

// A token.json the bot may not trust or read is not used: one line says why
// (never its content), a login replaces it, and the new file is the bot's,
// mode 0600. A token of another instance or account is passed over quietly.
TEST_P(UntrustedTokenFile, IsReplacedByALogin) {
  const UntrustedCase& c = GetParam();
  if (c.other_owner && ::geteuid() != 0) GTEST_SKIP() << "needs root to give token.json another owner";
  start_019({}, {});
  write_files({feed("a.json")});
  put("a.json", "Feed A", {{"Chapter 1", u1}});
  const fs::path file = work / (c.link ? "elsewhere.json" : "token.json");
  write_file(
      file,
      c.content.empty()
          ? json{{"instance", "https://lemmy.test"}, {"username", user}, {"jwt", "leaked-token-456"}}.dump()
          : c.content);
  fs::permissions(file, c.mode);
  if (c.link) fs::create_symlink("elsewhere.json", work / "token.json");
  if (c.other_owner) {
    ASSERT_EQ(::chown((work / "token.json").c_str(), 54321, 54321), 0);
  }
  start_and_stop(1);
  EXPECT_EQ(bot->err(), c.warning + (c.warning.empty() ? "" : "\n") + "Stopped by SIGTERM\n");
  EXPECT_EQ(count(bot->err(), "leaked-token-456"), 0u);
  EXPECT_EQ(logins(), 1u);
  expect_token_file(*standin->posts().at(0).header("Authorization"));
  EXPECT_FALSE(fs::is_symlink(work / "token.json"));
  if (c.link) {
    EXPECT_NE(read_file(work / "elsewhere.json").find("leaked-token-456"), std::string::npos);
  }
}

const fs::perms owner_rw = fs::perms::owner_read | fs::perms::owner_write;
const std::string replaced = "; it is not used, and a login replaces it";

INSTANTIATE_TEST_SUITE_P(
    Rows, UntrustedTokenFile,
    testing::Values(
        UntrustedCase{"ReadableByOthers", "", owner_rw | fs::perms::group_read | fs::perms::others_read,
                      false,
                      "token.json is not the bot's alone (owner root (uid 0), mode 0644; feedposter runs as "
                      "root (uid 0))" +
                          replaced},
        UntrustedCase{
            "OfAnotherOwner", "", owner_rw, true,
            "token.json is not the bot's alone (owner uid 54321, mode 0600; feedposter runs as root "
            "(uid 0))" +
                replaced},
        UntrustedCase{"SymbolicLink", "", owner_rw, false, "token.json is not a regular file" + replaced,
                      true},
        UntrustedCase{"NoKeptToken", R"({"jwt": "leaked-token-456"})", owner_rw, false,
                      "token.json does not hold a kept token" + replaced},
        UntrustedCase{
            "OfAnotherAccount",
            R"({"instance": "https://lemmy.test", "username": "someone", "jwt": "leaked-token-456"})",
            owner_rw, false, ""},
        UntrustedCase{
            "OfAnotherInstance",
            R"({"instance": "https://other.test", "username": "feedbot", "jwt": "leaked-token-456"})",
            owner_rw, false, ""}),
    [](const auto& row) { return row.param.name; });

// Without the setting, the start-up is as it always was: a login at every
// start, and no token.json.
TEST_F(KeptToken, OffByDefault) {
  start_019({}, {});
  write_files({feed("a.json")});
  put("a.json", "Feed A", {{"Chapter 1", u1}});
  for (int start = 0; start < 2; ++start) {
    run_bearer_name_bot();
    ASSERT_TRUE(bot->wait_for_output("Started loop at")) << bot->err();
    bot->send_signal(SIGTERM);
    ASSERT_TRUE(bot->wait_exit(10s));
  }
  EXPECT_EQ(logins(), 2u);
  EXPECT_FALSE(fs::exists(work / "token.json"));
}

// ---- clear failures

// The bot run as a user (uid 54321) other than the owner of posts.json (root,
// after a run by hand as root, say): one line names the owner, the mode and
// the user the bot runs as, before the report of the stop.
TEST_F(EndToEnd, FileOfAnotherOwnerIsNamedWithItsOwnerModeAndTheBotsUser) {
  if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs root and setpriv";
  start_standin({});
  write_files({}, "[]");
  fs::permissions(work / "posts.json", fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_EQ(::chown(work.c_str(), 54321, 54321), 0);
  ASSERT_EQ(::chown((work / "secrets.json").c_str(), 54321, 54321), 0);
  ASSERT_EQ(::chown((work / "config.json").c_str(), 54321, 54321), 0);
  fs::permissions(tmp.path(), fs::perms::others_exec, fs::perm_options::add);
  BotOptions options;
  options.program = "/usr/bin/setpriv";
  options.args = {"--reuid=54321", "--regid=54321", "--clear-groups", FEEDPOSTER_BOT_PATH};
  bot.emplace(work, *standin, std::move(options));
  ASSERT_TRUE(bot->wait_exit(30s));
  EXPECT_EQ(bot->exit_code(), 101);
  EXPECT_EQ(
      bot->err(),
      "posts.json: owner root, group root, mode 0600; feedposter runs as uid 54321, which may not read it\n"
      "ERROR: posts.json could not be read:\n\nOs {\n    code: 13,\n    kind: PermissionDenied,\n"
      "    message: \"Permission denied\",\n}\n");
}

// A CA file (SSL_CERT_FILE) that cannot be used stops the bot at start with
// its name and why, not at the first handshake with "unable to get local
// issuer certificate".
TEST_F(EndToEnd, CaFileThatCannotBeUsedIsNamedAtStart) {
  start_standin({});
  write_files({});
  const fs::path empty = tmp.path() / "empty.pem";
  write_file(empty, "not a certificate\n");
  bot.emplace(work, *standin, Bot::with_env({"SSL_CERT_FILE=" + empty.string()}));
  ASSERT_TRUE(bot->wait_exit(30s));
  EXPECT_EQ(bot->exit_code(), 101);
  EXPECT_EQ(bot->err(), "build client: the CA file " + empty.string() +
                            " (SSL_CERT_FILE) holds no certificate in PEM form\n");
  EXPECT_TRUE(standin->api("POST", "/api/v3/user/login").empty());

  if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv")) return;
  // Readable by root only, for a bot of another user.
  fs::permissions(tmp.path(), fs::perms::others_exec, fs::perm_options::add);
  ASSERT_EQ(::chown(work.c_str(), 54321, 54321), 0);
  for (const char* file : {"secrets.json", "config.json"})
    ASSERT_EQ(::chown((work / file).c_str(), 54321, 54321), 0);
  fs::permissions(tmp.path() / "standin", fs::perms::others_exec, fs::perm_options::add);
  fs::permissions(standin->ca(), fs::perms::owner_read | fs::perms::owner_write);
  BotOptions options;
  options.program = "/usr/bin/setpriv";
  options.args = {"--reuid=54321", "--regid=54321", "--clear-groups", FEEDPOSTER_BOT_PATH};
  bot.reset();
  bot.emplace(work, *standin, std::move(options));
  ASSERT_TRUE(bot->wait_exit(30s));
  EXPECT_EQ(bot->exit_code(), 101);
  EXPECT_EQ(bot->err(), "build client: the CA file " + standin->ca().string() +
                            " (SSL_CERT_FILE) cannot be read: Permission denied (os error 13)\n");
}

// A misspelt setting is named, with the setting it is nearest to, and the
// bot runs on without it.
TEST_F(EndToEnd, MisspeltSettingIsNamedAndIgnored) {
  start_standin({});
  write_files({});
  bot.emplace(work, *standin, Bot::with_env({"FEEDPOSTER_TOKEN_HEADRE=ON"}));
  ASSERT_TRUE(bot->wait_for_output("Started loop at")) << bot->err();
  bot->kill();
  EXPECT_EQ(bot->err(),
            "FEEDPOSTER_TOKEN_HEADRE is not a setting and is ignored; the nearest setting is "
            "FEEDPOSTER_TOKEN_HEADER\n");
  EXPECT_EQ(standin->api("GET", "/api/v3/community/list").at(0).header("Authorization"), std::nullopt);
}

}  // namespace

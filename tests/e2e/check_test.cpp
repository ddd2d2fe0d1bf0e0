// End-to-end runs of the real feedposter-check binary against the stand-in
// instance and its feed server: what it reports, its exit statuses, and that
// it posts nothing and leaves the working directory as it found it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <thread>

#include "harness.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace e2e;

constexpr std::string_view token = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOjcsImlhdCI6MTY4NjU1NzMzMH0.Q2hlY2tUb2tlbg";
constexpr std::string_view user = "feedbot";
constexpr std::string_view password = "pa55-w0rd-never-shown";

const std::string a1 = "https://publisher.example/a/ch-1";
const std::string a2 = "https://publisher.example/a/ch-2";
const std::string b1 = "https://publisher.example/b/ch-1";
const std::string c1 = "https://publisher.example/c/ch-1";
const std::string d1 = "https://publisher.example/d/ch-1";

// A finished run of feedposter-check.
struct Outcome {
  int status = -1;
  std::string out, err;
};

class Check : public testing::Test {
 protected:
  TempDir tmp;
  fs::path work = tmp.path() / "work";
  std::optional<StandIn> standin;

  void SetUp() override {
    fs::create_directories(work);
    fs::create_directories(tmp.path() / "standin");
  }

  void start_standin(json scenario, std::vector<std::string> args = {}) {
    if (!scenario.contains("login"))
      scenario["login"] = {
          {"status", 200},
          {"body", {{"jwt", token}, {"registration_created", false}, {"verify_email_sent", false}}}};
    StandInOptions options{std::move(scenario), {}};
    options.args = std::move(args);
    standin.emplace(tmp.path() / "standin", std::move(options));
  }

  FeedConfig feed(std::string_view name, std::string chapter = "qivmanga") const {
    return {standin->feed_url(name), std::move(chapter)};
  }
  void put(std::string_view name, std::string_view title, const std::vector<Item>& items) {
    standin->put_feed(name, feed_document(title, items).dump(2));
  }

  // Runs the checker in `work` with the bot's environment; `env` entries are added.
  Outcome check(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    const std::string program = FEEDPOSTER_CHECK_PATH;
    static int n = 0;
    const std::string tag = std::to_string(++n);
    const fs::path out = tmp.path() / ("check" + tag + ".out"), err = tmp.path() / ("check" + tag + ".err");
    std::vector<std::string> environment = {
        "SSL_CERT_FILE=" + standin->ca().string(),
        "HTTPS_PROXY=http://127.0.0.1:" + std::to_string(standin->lemmy_port()),
        "NO_PROXY=127.0.0.1,localhost,::1",
    };
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
      if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
    environment.insert(environment.end(), env.begin(), env.end());
    Child child(program, args, environment, work, out, err);
    EXPECT_TRUE(child.wait_exit(120s)) << "feedposter-check did not finish";
    Outcome run;
    run.status = child.exit_code().value_or(-1);
    run.out = read_file(out);
    run.err = read_file(err);
    return run;
  }

  // The files' bytes, or absent.
  std::map<std::string, std::optional<std::string>> files() const {
    std::map<std::string, std::optional<std::string>> out;
    for (const char* name : {"secrets.json", "config.json", "posts.json", "outbox.json"})
      out[name] = fs::exists(work / name) ? std::optional(read_file(work / name)) : std::nullopt;
    return out;
  }

  // Nothing a run may do: post, leak the password or the token, touch the files.
  void expect_harmless(const Outcome& run, const std::map<std::string, std::optional<std::string>>& before) {
    EXPECT_TRUE(standin->posts().empty());
    for (const std::string_view secret : {password, token}) {
      EXPECT_EQ(run.out.find(secret), std::string::npos) << secret;
      EXPECT_EQ(run.err.find(secret), std::string::npos) << secret;
    }
    EXPECT_EQ(files(), before);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(work)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected;
    for (const auto& [name, bytes] : before)
      if (bytes) expected.push_back(name);
    EXPECT_EQ(names, expected);
  }
};

// The instance lacks qivanime. Feeds: a new entry, an entry posted before, a
// 404 page, a new entry for the missing community, the first feed again (its
// entry now recorded by feed 1 in this cycle), and a second feed of feed 1's
// title (it must not take over the record feed 1 wrote).
TEST_F(Check, ReportsEveryFeedOfOneSimulatedCycle) {
  start_standin(
      {{"communities",
        {{{"status", 200},
          {"names", {{2, "qivwebnovel"}, {3, "qivprepub"}, {4, "qivlightnovel"}, {5, "qivmanga"}}}}}}});
  put("a", "Series A", {{"Chapter 2", a2}, {"Chapter 1", a1}});
  put("b", "Series B", {{"Chapter 1", b1}});
  put("d", "Series D", {{"Chapter 1", d1}});
  put("a-mirror", "Series A", {{"Side story", c1}});
  write_file(work / "secrets.json", secrets_json(user, password));
  write_file(work / "config.json",
             config_json({feed("a"), feed("b", "qivwebnovel"), feed("gone"), feed("d", "qivanime"), feed("a"),
                          feed("a-mirror", "qivprepub")}));
  write_file(work / "posts.json", R"([{"title":"Series A","last_post_url":")" + a1 +
                                      R"("},{"title":"Series B","last_post_url":")" + b1 + R"("}])");
  fs::permissions(work / "secrets.json", fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(work / "config.json", fs::perms::owner_read | fs::perms::owner_write |
                                            fs::perms::group_read | fs::perms::others_read);
  fs::permissions(work / "posts.json", fs::perms::owner_read | fs::perms::owner_write);
  const auto before = files();

  const Outcome text = check({}, {"NO_COLOR=1"});
  EXPECT_EQ(text.status, 1) << text.out << text.err;
  EXPECT_EQ(text.err, "");
  for (const std::string& line : std::vector<std::string>{
           "  ok     secrets.json\n",
           "  ok     config.json  6 feeds\n",
           "  ok     posts.json  2 records\n",
           "  ok     outbox.json  missing: nothing waiting\n",
           "\nLogin (API v3)\n  ok     feedbot\n",
           "  ok     qivmanga      5  (feeds 1, 3, 5)\n",
           "  FAIL   qivanime      0  (feed 4)\n"
           "         no community of this name in the directory: the post would carry community id 0 and the "
           "instance would refuse it\n",
           "  1  ok     " + standin->feed_url("a") +
               "  200 utf-8\n"
               "            title   \"Series A\"\n"
               "            newest  \"Chapter 2\"  " +
               a2 +
               "\n"
               "            would post to qivmanga (id 5)\n"
               "            would update record 1 \"Series A\"\n",
           "  2  ok     " + standin->feed_url("b") +
               "  200 utf-8\n"
               "            title   \"Series B\"\n"
               "            newest  \"Chapter 1\"  " +
               b1 +
               "\n"
               "            already posted: record 2 \"Series B\"\n",
           "  3  FAIL   " + standin->feed_url("gone") +
               "  404\n"
               "            ERROR: feed " +
               standin->feed_url("gone") +
               " could not be parsed:\n"
               "\n"
               "            Error(\"expected value\", line: 1, column: 1)\n",
           "            would post to qivanime (id 0)\n"
           "            would add record 3 \"Series D\"\n"
           "            community id 0: the instance would refuse the post\n",
           "            already posted: record 1 \"Series A\" (written by feed 1 this cycle)\n",
           "            would post to qivprepub (id 3)\n"
           "            would add record 4 \"Series A\"\n",
           "  ok     the bot would start\n"
           "  FAIL   qivanime: id 0, posts to it would be refused\n"
           "  FAIL   feed 3: the feed check would stop the bot\n"
           "  FAIL   feed 4: its post would be refused (community id 0)\n",
       })
    EXPECT_NE(text.out.find(line), std::string::npos) << "missing:\n" << line << "\nin:\n" << text.out;
  EXPECT_EQ(text.out.find("\x1b["), std::string::npos) << "no colour without a terminal";

  const Outcome js = check({"--json"});
  EXPECT_EQ(js.status, 1) << js.err;
  const json doc = json::parse(js.out);
  EXPECT_EQ(doc["instance"], "https://lemmy.test");
  const std::string uid = std::to_string(::getuid());
  EXPECT_EQ(doc["files"], json::parse(R"([
    {"file": "secrets.json", "state": "ok", "count": null, "report": null,
     "owner": )" + uid + R"(, "mode": "0600", "access": "ok", "exposed": false},
    {"file": "config.json", "state": "ok", "count": 6, "report": null,
     "owner": )" + uid + R"(, "mode": "0644", "access": "ok", "exposed": false},
    {"file": "posts.json", "state": "ok", "count": 2, "report": null,
     "owner": )" + uid + R"(, "mode": "0600", "access": "ok", "exposed": false},
    {"file": "outbox.json", "state": "missing", "count": null, "report": null,
     "owner": null, "mode": null, "access": "ok", "exposed": false}])"));
  EXPECT_EQ(doc["working_directory"]["owner"], ::getuid());
  EXPECT_EQ(doc["working_directory"]["access"], "ok");
  EXPECT_EQ(doc["login"], json::parse(R"({"state": "ok", "api": "v3", "user": "feedbot", "report": null})"));
  EXPECT_EQ(doc["directory"],
            json::parse(R"({"state": "ok", "lookup": "list", "count": 4, "report": null})"));
  std::map<std::string, json> ids;
  for (const auto& c : doc["communities"]) ids[c["community"]] = c["id"];
  EXPECT_EQ(
      ids,
      (std::map<std::string, json>{
          {"qivwebnovel", 2}, {"qivprepub", 3}, {"qivlightnovel", 4}, {"qivmanga", 5}, {"qivanime", 0}}));
  EXPECT_EQ(doc["communities"][4]["feeds"], json::array({4}));
  EXPECT_TRUE(doc["communities"][4]["note"].is_string());
  EXPECT_TRUE(doc["communities"][3]["note"].is_null());

  const json& feeds = doc["feeds"];
  ASSERT_EQ(feeds.size(), 6u);
  const auto record = [](int position, std::string_view title, json written_by, bool appended) {
    return json{{"position", position}, {"title", title}, {"written_by", written_by}, {"appended", appended}};
  };
  const auto entry = [](std::string_view title, std::string_view url) {
    return json{{"title", title}, {"url", url}};
  };
  EXPECT_EQ(feeds[0], (json{{"position", 1},
                            {"feed_url", standin->feed_url("a")},
                            {"state", "post"},
                            {"status", 200},
                            {"charset", "utf-8"},
                            {"title", "Series A"},
                            {"newest", entry("Chapter 2", a2)},
                            {"record", record(1, "Series A", nullptr, false)},
                            {"history_known", nullptr},
                            {"community", "qivmanga"},
                            {"community_id", 5},
                            {"report", nullptr}}));
  EXPECT_EQ(feeds[1]["state"], "posted");
  EXPECT_EQ(feeds[1]["record"], record(2, "Series B", nullptr, false));
  EXPECT_EQ(feeds[1]["community_id"], 2);
  EXPECT_EQ(feeds[2],
            (json{{"position", 3},
                  {"feed_url", standin->feed_url("gone")},
                  {"state", "error"},
                  {"status", 404},
                  {"charset", nullptr},
                  {"title", nullptr},
                  {"newest", nullptr},
                  {"record", nullptr},
                  {"history_known", nullptr},
                  {"community", "qivmanga"},
                  {"community_id", 5},
                  {"report", "ERROR: feed " + standin->feed_url("gone") +
                                 " could not be parsed:\n\nError(\"expected value\", line: 1, column: 1)"}}));
  EXPECT_EQ(feeds[3]["state"], "post");
  EXPECT_EQ(feeds[3]["community_id"], 0);
  EXPECT_EQ(feeds[3]["record"], record(3, "Series D", nullptr, true));
  EXPECT_EQ(feeds[4]["state"], "posted");
  EXPECT_EQ(feeds[4]["record"], record(1, "Series A", 1, false));
  EXPECT_EQ(feeds[5]["state"], "post");
  EXPECT_EQ(feeds[5]["newest"], entry("Side story", c1));
  EXPECT_EQ(feeds[5]["record"], record(4, "Series A", nullptr, true));
  EXPECT_EQ(doc["bot_would_start"], true);
  EXPECT_EQ(doc["problems"], json::parse(R"js([
    "qivanime: id 0, posts to it would be refused",
    "feed 3: the feed check would stop the bot",
    "feed 4: its post would be refused (community id 0)"])js"));
  EXPECT_EQ(doc["exit_status"], 1);

  expect_harmless(js, before);
  expect_harmless(text, before);
}

// A directory the bot starts in and whose feeds all check: status 0, and
// --no-login checks the feeds without asking the instance.
TEST_F(Check, CleanDirectoryAndNoLogin) {
  start_standin({});
  put("a", "Series A", {{"Chapter 1", a1}});
  write_file(work / "secrets.json", secrets_json(user, password));
  write_file(work / "config.json", config_json({feed("a")}));
  const auto before = files();  // no posts.json

  const Outcome full = check({"--json"});
  EXPECT_EQ(full.status, 0) << full.out << full.err;
  const json doc = json::parse(full.out);
  EXPECT_EQ(doc["files"][2],
            json::parse(R"({"file": "posts.json", "state": "missing", "count": null, "report": null,
                            "owner": null, "mode": null, "access": "ok", "exposed": false})"));
  EXPECT_EQ(doc["feeds"][0]["state"], "post");
  EXPECT_EQ(doc["feeds"][0]["community_id"], 5);
  EXPECT_EQ(doc["problems"], json::array());
  EXPECT_EQ(doc["bot_would_start"], true);
  expect_harmless(full, before);

  const std::size_t api_calls = standin->api("POST", "/api/v3/user/login").size();
  const Outcome offline = check({"--no-login"}, {"NO_COLOR="});
  EXPECT_EQ(offline.status, 0) << offline.out << offline.err;
  EXPECT_NE(offline.out.find("  note   posts.json  missing: the bot would create it empty\n"),
            std::string::npos)
      << offline.out;
  EXPECT_NE(offline.out.find("  skip   skipped: --no-login\n"), std::string::npos) << offline.out;
  EXPECT_NE(offline.out.find("            would post to qivmanga (id not looked up)\n"), std::string::npos)
      << offline.out;
  EXPECT_EQ(standin->api("POST", "/api/v3/user/login").size(), api_calls);
  EXPECT_TRUE(standin->api("GET", "/api/v3/community/list").size() == 1);
  expect_harmless(offline, before);
}

// What the check says of a cycle is what the bot's first cycle then does:
// the same posts, to the same community ids, and the same records saved.
TEST_F(Check, BotDoesWhatTheCheckSays) {
  start_standin({});
  put("a", "Series A", {{"Chapter 2", a2}, {"Chapter 1", a1}});
  put("b", "Series B", {{"Chapter 1", b1}});
  put("a-mirror", "Series A", {{"Side story", c1}});
  write_file(work / "secrets.json", secrets_json(user, password));
  write_file(work / "config.json",
             config_json({feed("a"), feed("b", "qivwebnovel"), feed("a"), feed("a-mirror", "qivanime")}));
  write_file(work / "posts.json", R"([{"title":"Series B","last_post_url":")" + b1 + R"("}])");
  const auto before = files();

  const Outcome run = check({"--json"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  expect_harmless(run, before);
  const json doc = json::parse(run.out);
  std::vector<std::pair<std::string, int>> promised;  // post name, community id
  std::map<std::int64_t, std::pair<std::string, std::string>> records = {{1, {"Series B", b1}}};
  for (const auto& f : doc["feeds"]) {
    if (f["state"] != "post") continue;
    promised.emplace_back(f["newest"]["title"], f["community_id"]);
    records[f["record"]["position"]] = {f["title"], f["newest"]["url"]};
  }
  ASSERT_EQ(promised.size(), 2u);

  Bot bot(work, *standin);
  ASSERT_TRUE(bot.wait_until([&] { return standin->posts().size() >= promised.size(); }, 30s)) << bot.err();
  std::this_thread::sleep_for(500ms);
  bot.kill();
  std::vector<std::pair<std::string, int>> sent;
  for (const auto& p : standin->posts()) {
    const json body = json::parse(p.body);
    sent.emplace_back(body["name"], body["community_id"]);
  }
  EXPECT_EQ(sent, promised);
  json saved = json::array();
  for (const auto& [position, record] : records)
    saved.push_back({{"title", record.first}, {"last_post_url", record.second}});
  EXPECT_EQ(json::parse(read_file(work / "posts.json")), saved);
}

// A broken posts.json: the bot would not start; the report is the bot's own,
// and the feeds are still checked, against no records.
TEST_F(Check, BrokenStore) {
  start_standin({});
  put("a", "Series A", {{"Chapter 1", a1}});
  write_file(work / "secrets.json", secrets_json(user, password));
  write_file(work / "config.json", config_json({feed("a")}));
  write_file(work / "posts.json", R"([{"title":"Series A"}])");
  const auto before = files();

  const Outcome run = check({"--json"});
  EXPECT_EQ(run.status, 1);
  const json doc = json::parse(run.out);
  EXPECT_EQ(doc["files"][2]["state"], "error");
  EXPECT_EQ(doc["files"][2]["report"],
            "ERROR: posts.json could not be parsed:\n\nError(\"missing field `last_post_url`\", line: 1, "
            "column: 21)");
  EXPECT_EQ(doc["bot_would_start"], false);
  EXPECT_EQ(doc["problems"][0], "posts.json: the bot would stop at start");
  EXPECT_EQ(doc["feeds"][0]["state"], "post");
  EXPECT_EQ(doc["feeds"][0]["history_known"], false);
  expect_harmless(run, before);
}

// An outbox left by an earlier run: its posts are shown waiting; when it
// carries the post history (a save cut short), the feeds are judged against
// that history, as the bot would. A broken one stops the bot at start.
TEST_F(Check, OutboxOfAnEarlierRun) {
  start_standin({});
  put("a", "Series A", {{"Chapter 1", a1}});
  write_file(work / "secrets.json", secrets_json(user, password));
  write_file(work / "config.json", config_json({feed("a")}));
  write_file(work / "posts.json", "[]");
  write_file(work / "outbox.json",
             R"({"entries":[{"post":{"name":"Chapter 1","community_id":5,"url":")" + a1 +
                 R"("},"record":0,"before":null,"state":"sent","idempotency_key":"k"}],)"
                 R"("post_history":[{"title":"Series A","last_post_url":")" +
                 a1 + R"("}]})");
  auto before = files();
  const Outcome text = check({"--no-login"}, {"NO_COLOR=1"});
  EXPECT_EQ(text.status, 0) << text.out << text.err;
  EXPECT_NE(
      text.out.find("  ok     outbox.json  1 post waiting from an earlier run: the bot sends them first\n"),
      std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("            already posted: record 1 \"Series A\"\n"), std::string::npos)
      << text.out;
  expect_harmless(text, before);

  // A paced post waiting its turn: posts.json does not have its record yet,
  // the bot holds it written.
  const auto write_waiting = [&](int record) {
    write_file(work / "outbox.json", R"({"entries":[{"post":{"name":"Chapter 1","community_id":5,"url":")" +
                                         a1 + R"("},"record":)" + std::to_string(record) +
                                         R"(,"before":null,"after":{"title":"Series A","last_post_url":")" +
                                         a1 + R"("},"state":"unsent","idempotency_key":"k"}]})");
  };
  write_waiting(0);
  before = files();
  const Outcome waiting = check({"--no-login"}, {"NO_COLOR=1"});
  EXPECT_EQ(waiting.status, 0) << waiting.out << waiting.err;
  EXPECT_NE(waiting.out.find("            already posted: record 1 \"Series A\"\n"), std::string::npos)
      << waiting.out;
  expect_harmless(waiting, before);
  write_waiting(3);
  const Outcome misfit = check({"--json", "--no-login"});
  EXPECT_EQ(misfit.status, 1);
  EXPECT_EQ(json::parse(misfit.out)["files"][3]["report"],
            "ERROR: outbox.json does not fit posts.json: a waiting post names record 3 of 1");

  write_file(work / "outbox.json", R"({"entries":[{"post":{}}]})");
  before = files();
  const Outcome broken = check({"--json", "--no-login"});
  EXPECT_EQ(broken.status, 1);
  const json doc = json::parse(broken.out);
  EXPECT_EQ(doc["files"][3]["state"], "error");
  EXPECT_EQ(
      doc["files"][3]["report"],
      "ERROR: outbox.json could not be parsed:\n\nError(\"missing field `name`\", line: 1, column: 22)");
  EXPECT_EQ(doc["problems"][0], "outbox.json: the bot would stop at start");
  expect_harmless(broken, before);
}

// A refused login is reported with the bot's console line and stop message.
TEST_F(Check, RefusedLogin) {
  start_standin({{"login", {{"status", 401}, {"body", {{"error", "incorrect_login"}}}}}});
  write_file(work / "secrets.json", secrets_json(user, password));
  write_file(work / "config.json", config_json({}));
  const auto before = files();

  const Outcome run = check({});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("  FAIL   feedbot\n         Login was refused: status 401, incorrect_login\n"
                         "         Error Code: 401\n         JWT Token could not be acquired\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("  skip   not loaded: the login failed\n"), std::string::npos) << run.out;
  EXPECT_TRUE(standin->api("GET", "/api/v3/community/list").empty());
  expect_harmless(run, before);
}

// The modes judged for the owner of the working directory, not for the user
// running the check: root checks a directory of another user (uid 54321, in
// no group) whose secrets.json only root may read, whose secrets.json and
// posts.json are root's and readable by all, and that user cannot write.
TEST_F(Check, JudgesTheFilesForTheOwnerOfTheWorkingDirectory) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the files other owners";
  start_standin({});
  put("a", "Series A", {{"Chapter 1", a1}});
  write_file(work / "secrets.json", secrets_json(user, password));
  write_file(work / "config.json", config_json({feed("a")}));
  write_file(work / "posts.json", "[]");
  using fs::perms;
  fs::permissions(work / "secrets.json", perms::owner_read | perms::group_read | perms::others_read);
  fs::permissions(work / "config.json", perms::owner_read | perms::owner_write);
  fs::permissions(work / "posts.json", perms::owner_read | perms::owner_write | perms::others_read);
  fs::permissions(work, perms::owner_all | perms::group_read | perms::group_exec | perms::others_read |
                            perms::others_exec);
  ASSERT_EQ(::chown(work.c_str(), 54321, 54321), 0);
  const auto before = files();

  const Outcome run = check({"--json", "--no-login"});
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  const json doc = json::parse(run.out);
  EXPECT_EQ(doc["working_directory"], json::parse(R"({"owner": 54321, "mode": "0755", "access": "ok"})"));
  EXPECT_EQ(doc["files"][0]["access"], "ok");
  EXPECT_EQ(doc["files"][0]["exposed"], true);
  EXPECT_EQ(doc["files"][1]["access"], "unreadable");
  EXPECT_EQ(doc["files"][2]["access"], "unwritable");
  EXPECT_EQ(doc["bot_would_start"], false);
  EXPECT_EQ(doc["problems"], json::parse(R"([
    "config.json: the bot's user (uid 54321) could not read it, the bot would stop at start",
    "posts.json: the bot's user (uid 54321) could not write it, the bot would stop at its first save"])"));

  fs::permissions(work, perms::owner_read | perms::owner_exec);
  const Outcome table = check({"--no-login"}, {"NO_COLOR=1"});
  EXPECT_NE(table.out.find(
                "  note   secrets.json: its group or others may read it (mode 0444): chmod 600 "
                "secrets.json\n"
                "  FAIL   config.json: the bot's user (uid 54321) cannot read it (owner uid 0, mode 0600)\n"
                "  FAIL   posts.json: the bot's user (uid 54321) cannot write it (owner uid 0, mode 0604)\n"
                "  FAIL   working directory: the bot's user (uid 54321), its owner, cannot write in it "
                "(mode 0500)\n"),
            std::string::npos)
      << table.out;
  expect_harmless(table, before);
}

// The password and the token are masked wherever an answer echoes them, in
// the table and in --json alike, as the bot masks them in its reports: a
// login answer that holds the password, a community list that holds the token.
struct MaskCase {
  std::string name;
  json scenario;
  std::string member;  // the finding whose report carries the masked text
};
void PrintTo(const MaskCase& row, std::ostream* os) { *os << row.name; }

class CheckMasks : public Check, public testing::WithParamInterface<MaskCase> {};

TEST_P(CheckMasks, ThePasswordAndTheTokenAsTheBotDoes) {
  const MaskCase& c = GetParam();
  start_standin(c.scenario);
  write_file(work / "secrets.json", secrets_json(user, password));
  write_file(work / "config.json", config_json({}));
  const auto before = files();
  const Outcome table = check({}, {"NO_COLOR=1"});
  EXPECT_EQ(table.status, 1) << table.out;
  EXPECT_NE(table.out.find("REDACTED"), std::string::npos) << table.out;
  expect_harmless(table, before);
  const Outcome doc = check({"--json"});
  EXPECT_NE(json::parse(doc.out)[c.member]["report"].get<std::string>().find("REDACTED"), std::string::npos)
      << doc.out;
  expect_harmless(doc, before);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CheckMasks,
    testing::Values(
        MaskCase{
            "PasswordInTheLoginAnswer",
            {{"login", {{"status", 200}, {"body", {{"jwt", token}, {"registration_created", password}}}}}},
            "login"},
        MaskCase{"TokenInTheCommunityList",
                 {{"communities",
                   json::array({{{"status", 200}, {"body", {{"communities", json::array({token})}}}}})}},
                 "directory"}),
    [](const auto& row) { return row.param.name; });

// With FEEDPOSTER_KEEP_TOKEN=ON the check run as the bot's user (here the
// owner of the working directory) keeps its login's token for the bot; the
// next check and the bot's start then use it: one login for all three.
TEST_F(Check, KeptTokenServesTheCheckAndTheBot) {
  start_standin({});
  put("a", "Series A", {{"Chapter 1", a1}});
  write_file(work / "secrets.json", secrets_json(user, password));
  write_file(work / "config.json", config_json({feed("a")}));
  const std::vector<std::string> keep = {"FEEDPOSTER_KEEP_TOKEN=ON"};

  const Outcome first = check({"--json"}, keep);
  EXPECT_EQ(first.status, 0) << first.out << first.err;
  EXPECT_EQ(
      json::parse(first.out)["login"],
      json::parse(R"({"state": "ok", "api": "v3", "user": "feedbot", "report": null, "token": "saved"})"));
  const Outcome second = check({}, {"NO_COLOR=1", keep[0]});
  EXPECT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_NE(second.out.find("  ok     feedbot  with the token kept in token.json (no login sent)\n"),
            std::string::npos)
      << second.out;
  for (const Outcome* run : {&first, &second}) {
    EXPECT_EQ(run->out.find(token), std::string::npos);
    EXPECT_EQ(run->err.find(token), std::string::npos);
  }
  EXPECT_EQ(standin->api("POST", "/api/v3/user/login").size(), 1u);

  Bot bot(work, *standin, keep);
  ASSERT_TRUE(bot.wait_until([&] { return standin->posts().size() >= 1; }, 30s)) << bot.err();
  bot.kill();
  EXPECT_EQ(standin->api("POST", "/api/v3/user/login").size(), 1u);
  EXPECT_EQ(json::parse(standin->posts()[0].body)["auth"], token);
}

// Usage errors give status 2 and the usage line; --help status 0.
TEST_F(Check, CommandLine) {
  start_standin({});
  const auto before = files();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const std::string usage = "usage: feedposter-check [--service] [--json] [--no-login]\n";
  for (const Case& c :
       {Case{{"--bogus"}, 2, "feedposter-check: unknown option '--bogus'\n" + usage},
        Case{{"--json", "extra"}, 2, "feedposter-check: unexpected argument 'extra'\n" + usage},
        Case{{"-"}, 2, "feedposter-check: unknown option '-'\n" + usage}}) {
    const Outcome run = check(c.args);
    EXPECT_EQ(run.status, c.status) << c.args[0];
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
  }
  const Outcome help = check({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with(usage)) << help.out;
  const Outcome version = check({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "feedposter " FEEDPOSTER_PACKAGE_VERSION "\n");
  EXPECT_EQ(version.err, "");
  EXPECT_TRUE(standin->requests().empty());
  EXPECT_EQ(files(), before);
}

// The checker with the settings for today's Lemmy (token header, lookup by
// name) asks for each community by name with the token in the header, as
// that bot does; names the instance does not know get id 0.
TEST_F(Check, NameLookupAgainstLemmy019) {
  start_standin({{"directory", {{2, "qivwebnovel"}, {5, "qivmanga"}}}}, {"--lemmy-version", "0.19"});
  put("a", "Series A", {{"Chapter 1", a1}});
  write_file(work / "secrets.json", secrets_json(user, password));
  write_file(work / "config.json", config_json({feed("a"), feed("a", "qivanime")}));
  const auto before = files();

  const Outcome run = check({"--json"}, {"FEEDPOSTER_TOKEN_HEADER=ON", "FEEDPOSTER_COMMUNITY_LOOKUP=name"});
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  const json doc = json::parse(run.out);
  EXPECT_EQ(doc["directory"],
            json::parse(R"({"state": "ok", "lookup": "name", "count": 2, "report": null})"));
  std::vector<json> ids;
  for (const auto& c : doc["communities"]) ids.push_back(c["id"]);
  EXPECT_EQ(ids, (std::vector<json>{2, 0, 0, 5, 0}));
  EXPECT_EQ(doc["feeds"][0]["community_id"], 5);
  EXPECT_EQ(doc["feeds"][1]["state"], "posted");  // feed 1 recorded the entry in this cycle
  EXPECT_EQ(doc["problems"], json::array({"qivanime: id 0, posts to it would be refused"}));

  const auto lookups = standin->api("GET", "/api/v3/community");
  ASSERT_EQ(lookups.size(), 5u);
  for (const auto& r : lookups) EXPECT_EQ(r.header("Authorization"), "Bearer " + std::string(token));
  EXPECT_TRUE(standin->api("GET", "/api/v3/community/list").empty());
  expect_harmless(run, before);
}

// With a feed's post members, the checker shows the post it would make, as
// the bot composes it: its title, body, nsfw, language (read from the
// instance) and thumbnail; a feed whose entries the filters all pass over,
// and one whose language the instance does not know. Feeds without members
// show no post, as before.
TEST_F(Check, ShowsThePostEachFeedWouldMake) {
  start_standin({{"directory", {{5, "qivmanga"}}}}, {"--lemmy-version", "0.19"});
  standin->put_feed("a", json{{"version", "https://jsonfeed.org/version/1.1"},
                              {"title", "Series A"},
                              {"home_page_url", "https://publisher.example/"},
                              {"description", ""},
                              {"author", {{"name", "Publisher"}}},
                              {"items",
                               {{{"id", "2"},
                                 {"url", a2},
                                 {"title", "Chapter 2 (raw)"},
                                 {"summary", ""},
                                 {"image", nullptr},
                                 {"date_published", ""}},
                                {{"id", "1"},
                                 {"url", a1},
                                 {"title", "Chapter 1"},
                                 {"summary", "The *start*"},
                                 {"image", "https://cdn.example/1.png"},
                                 {"date_published", "2024-05-01"}}}}}
                             .dump());
  put("b", "Series B", {{"Chapter 1", b1}});
  write_file(work / "secrets.json", secrets_json(user, password));
  json config = json::parse(config_json({feed("a"), feed("a"), feed("b"), feed("b")}));
  config["feeds"][0].update({{"language", "de"},
                             {"nsfw", true},
                             {"title", "{feed_title}: {title}"},
                             {"body", "{summary}\n\n{url}"},
                             {"exclude", {"raw"}},
                             {"thumbnail", true}});
  config["feeds"][1].update({{"include", {"volume"}}});
  config["feeds"][3].update({{"language", "xx"}});
  write_file(work / "config.json", config.dump(2));
  const auto before = files();

  const std::vector<std::string> env{"FEEDPOSTER_TOKEN_HEADER=ON", "FEEDPOSTER_COMMUNITY_LOOKUP=name",
                                     "FEEDPOSTER_FEED_FAILURE=skip", "NO_COLOR=1"};
  const Outcome run = check({"--json"}, env);
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  const json doc = json::parse(run.out);
  EXPECT_EQ(doc["languages"], json::parse(R"({"state": "ok", "count": 3, "report": null})"));
  const json& feeds = doc["feeds"];
  ASSERT_EQ(feeds.size(), 4u);
  EXPECT_EQ(feeds[0]["state"], "post");
  EXPECT_EQ(feeds[0]["newest"], (json{{"title", "Chapter 1"}, {"url", a1}}));
  EXPECT_EQ(feeds[0]["passed_over"], 1);
  EXPECT_EQ(feeds[0]["post"], (json{{"title", "Series A: Chapter 1"},
                                    {"body", "The \\*start\\*\n\n" + a1},
                                    {"nsfw", true},
                                    {"language", "de"},
                                    {"language_id", 32},
                                    {"thumbnail", "https://cdn.example/1.png"}}));
  EXPECT_EQ(feeds[1]["state"], "filtered");
  EXPECT_EQ(feeds[1]["passed_over"], 2);
  EXPECT_FALSE(feeds[1].contains("post"));
  EXPECT_EQ(feeds[2]["state"], "post");
  EXPECT_FALSE(feeds[2].contains("post"));
  EXPECT_FALSE(feeds[2].contains("passed_over"));
  EXPECT_EQ(feeds[3]["state"], "error");
  EXPECT_EQ(feeds[3]["report"],
            "Feed " + standin->feed_url("b") +
                " was skipped: language \"xx\" is not one of the instance's languages: und, de, en");

  const Outcome text = check({}, env);
  for (const std::string& line : std::vector<std::string>{
           "Languages\n  ok     3 languages on the instance\n",
           "            would post to qivmanga (id 5)\n"
           "            would add record 1 \"Series A\"\n"
           "            post    \"Series A: Chapter 1\"\n"
           "                    language de (id 32), nsfw, thumbnail https://cdn.example/1.png\n"
           "            body    | The \\*start\\*\n"
           "                    | \n"
           "                    | " +
               a1 +
               "\n"
               "            1 entry passed over by the filters\n",
           "            no entry passes the filters (2 entries passed over): nothing to post or record\n",
       })
    EXPECT_NE(text.out.find(line), std::string::npos) << "missing:\n" << line << "\nin:\n" << text.out;
  expect_harmless(run, before);
  expect_harmless(text, before);
}

// The checker speaks the API of the settings and says which: with v4 the
// login, the lookups (token in the header) and the heading are v4's.
TEST_F(Check, SpeaksAndNamesApiV4) {
  start_standin({}, {"--lemmy-version", "1.0"});
  put("a", "Series A", {{"Chapter 1", a1}});
  write_file(work / "secrets.json", secrets_json(user, password));
  write_file(work / "config.json", config_json({feed("a")}));
  const auto before = files();

  const Outcome run = check({"--json"}, {"FEEDPOSTER_LEMMY_API=v4"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  const json doc = json::parse(run.out);
  EXPECT_EQ(doc["login"], json::parse(R"({"state": "ok", "api": "v4", "user": "feedbot", "report": null})"));
  EXPECT_EQ(doc["directory"],
            json::parse(R"({"state": "ok", "lookup": "name", "count": 5, "report": null})"));
  EXPECT_EQ(doc["settings"].back(), json::parse(R"({"name": "FEEDPOSTER_LEMMY_API", "value": "v4"})"));
  EXPECT_EQ(doc["feeds"][0]["community_id"], 5);
  EXPECT_EQ(standin->api("POST", "/api/v4/account/auth/login").size(), 1u);
  const auto lookups = standin->api("GET", "/api/v4/community");
  ASSERT_EQ(lookups.size(), 5u);
  for (const auto& r : lookups) EXPECT_EQ(r.header("Authorization"), "Bearer " + std::string(token));
  expect_harmless(run, before);

  const Outcome text = check({"--no-login"}, {"NO_COLOR=1"});
  EXPECT_NE(text.out.find("\nLogin (API v3)\n  skip   skipped: --no-login\n"), std::string::npos) << text.out;
}

// A two-factor account without a secret: the login's report carries the
// line that says what to add, as the bot's does.
TEST_F(Check, TwoFactorLoginWithoutASecretSaysWhatToAdd) {
  start_standin({{"login", {{"status", 400}, {"body", {{"error", "missing_totp_token"}}}}}});
  write_file(work / "secrets.json", secrets_json(user, password));
  write_file(work / "config.json", config_json({}));
  const Outcome run = check({"--json"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(
      json::parse(run.out)["login"]["report"],
      "Login was refused: status 400, missing_totp_token\nLogin needs a two-factor code: add totp_secret to "
      "the lemmy record of secrets.json (the secret= of the otpauth URL that Lemmy showed when two-factor "
      "login was turned on)\nError Code: 400\nJWT Token could not be acquired");
}

// With FEEDPOSTER_FEED_FORMAT=any the check shows the format it found, the
// encoding it read the document with, and the entry the bot would post;
// under the default it shows the line the bot would add to the report.
TEST_F(Check, FormatAndEntryOfAnRssFeed) {
  start_standin({});
  standin->put_feed(
      "a.rss",
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><rss version=\"2.0\"><channel><title>S\xE9rie</title>"
      "<item><title>Preview</title></item><item><title>Chapter &amp;lt;2&amp;gt;</title>"
      "<link>ch-2</link></item></channel></rss>");
  write_file(work / "secrets.json", secrets_json(user, password));
  write_file(work / "config.json", config_json({feed("a.rss")}));
  const auto before = files();

  const Outcome run = check({"--json", "--no-login"}, {"FEEDPOSTER_FEED_FORMAT=any"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  const json found = json::parse(run.out)["feeds"][0];
  EXPECT_EQ(found["state"], "post");
  EXPECT_EQ(found["format"], "RSS 2.0");
  EXPECT_EQ(found["charset"], "windows-1252");
  EXPECT_EQ(found["title"], "S\xC3\xA9rie");
  EXPECT_EQ(found["newest"], json({{"title", "Chapter <2>"}, {"url", standin->feed_url("ch-2")}}));
  EXPECT_FALSE(found.contains("hint"));
  const Outcome table = check({"--no-login"}, {"FEEDPOSTER_FEED_FORMAT=any", "NO_COLOR="});
  EXPECT_NE(
      table.out.find("            format  RSS 2.0\n            title   \"S\xC3\xA9rie\"\n            newest  "
                     "\"Chapter <2>\"  " +
                     standin->feed_url("ch-2") + "\n"),
      std::string::npos)
      << table.out;

  const Outcome strict = check({"--json", "--no-login"});
  EXPECT_EQ(strict.status, 1) << strict.out << strict.err;
  const json refused = json::parse(strict.out)["feeds"][0];
  EXPECT_EQ(refused["state"], "error");
  EXPECT_EQ(refused["hint"],
            "Feed " + standin->feed_url("a.rss") + " reads as RSS 2.0 with FEEDPOSTER_FEED_FORMAT=any");
  EXPECT_FALSE(refused.contains("format"));
  expect_harmless(run, before);
}

}  // namespace

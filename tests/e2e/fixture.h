#pragma once
// The end-to-end fixtures: a stand-in instance and a working directory per
// test, the bot run in it, and the texts the bot must send and print.
#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "harness.h"

namespace e2e::fixture {

namespace fs = std::filesystem;
using nlohmann::json;

namespace fs = std::filesystem;

inline constexpr std::string_view clear_screen = "\x1b[2J\x1b[1;1H";
inline constexpr std::string_view token = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOjcsImlhdCI6MTY4NjU1NzMzMH0.Zm9vYmFy";
inline constexpr std::string_view user = "feedbot";
inline constexpr std::string_view password = "s3cr\"et pa55\n\xc3\xa9t\xc3\xa9";
inline constexpr std::string_view post_body =
    "[Reddit](https://www.reddit.com/)\n\n[Discord](https://discord.com/)";

inline const std::string u1 = "https://publisher.example/series/ch-1";
inline const std::string u2 = "https://publisher.example/series/ch-2";
inline const std::string u3 = "https://publisher.example/series/ch-3";
inline const std::string v1 = "https://other.example/v/1";

inline json login_ok(std::string_view jwt = token) {
  return {{"status", 200},
          {"body", {{"jwt", jwt}, {"registration_created", false}, {"verify_email_sent", false}}}};
}

// The CreatePost body the bot must send, byte for byte.
inline std::string create_post(std::string_view name, int community_id, std::string_view url,
                               std::string_view auth = token) {
  return R"({"name":)" + json(name).dump() + R"(,"community_id":)" + std::to_string(community_id) +
         R"(,"url":)" + json(url).dump() + R"(,"body":)" + json(post_body).dump() +
         R"(,"honeypot":null,"nsfw":false,"language_id":37,"auth":)" + json(auth).dump() + "}";
}

// posts.json in its pretty layout.
struct Record {
  std::string title, last_post_url;
};
inline std::string pretty(const std::vector<Record>& records) {
  if (records.empty()) return "[]";
  std::string out = "[";
  for (std::size_t i = 0; i < records.size(); ++i) {
    out += i == 0 ? "\n" : ",\n";
    out += "  {\n    \"title\": " + json(records[i].title).dump() +
           ",\n    \"last_post_url\": " + json(records[i].last_post_url).dump() + "\n  }";
  }
  return out + "\n]";
}

// The time of day of every "Started loop at HH:MM:SS UTC" line, in seconds.
inline std::vector<int> loop_starts(const std::string& out) {
  static const std::regex line(
      "\x1b\\[2J\x1b\\[1;1HStarted loop at ([0-2][0-9]):([0-5][0-9]):([0-5][0-9]) UTC\n");
  std::vector<int> starts;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
    starts.push_back(std::stoi((*it)[1]) * 3600 + std::stoi((*it)[2]) * 60 + std::stoi((*it)[3]));
  return starts;
}

inline int utc_seconds_now() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  return tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
}

// Distance between two times of day, across midnight.
inline int clock_distance(int a, int b) {
  const int d = ((b - a) % 86400 + 86400) % 86400;
  return std::min(d, 86400 - d);
}

// Standard output of a start-up and first cycle: the user name, the Etag
// line, the cycle announcement (at the time `out` shows), then the posts.
inline std::string first_cycle_output(const std::string& out, const std::vector<std::string>& titles) {
  std::string expected = std::string(user) + "\nTODO: Etag list\n";
  const auto starts = loop_starts(out);
  if (!starts.empty()) {
    char line[64];
    std::snprintf(line, sizeof line, "Started loop at %02d:%02d:%02d UTC\n", starts[0] / 3600,
                  starts[0] / 60 % 60, starts[0] % 60);
    expected += std::string(clear_screen) + line;
  }
  for (const auto& t : titles) expected += "Posting: " + t + "\n";
  return expected;
}

class EndToEnd : public testing::Test {
 protected:
  TempDir tmp;
  fs::path work = tmp.path() / "work";
  std::optional<StandIn> standin;
  std::optional<Bot> bot;

  void SetUp() override {
    fs::create_directories(work);
    fs::create_directories(tmp.path() / "standin");
  }

  void start_standin(json scenario) {
    if (!scenario.contains("login")) scenario["login"] = login_ok();
    standin.emplace(tmp.path() / "standin", StandInOptions{std::move(scenario), work / "posts.json"});
  }

  void write_files(const std::vector<FeedConfig>& feeds, std::optional<std::string> posts = std::nullopt) {
    write_file(work / "secrets.json", secrets_json(user, password));
    write_file(work / "config.json", config_json(feeds));
    if (posts) write_file(work / "posts.json", *posts);
  }

  FeedConfig feed(std::string_view name, std::string chapter = "qivmanga") const {
    return {standin->feed_url(name), std::move(chapter)};
  }

  void put(std::string_view name, std::string_view title, const std::vector<Item>& items) {
    standin->put_feed(name, feed_document(title, items).dump(2));
  }

  Bot& run_bot() {
    bot.reset();
    bot.emplace(work, *standin);
    return *bot;
  }

  // Runs the bot through its first cycle: the "Started loop at" line, `feeds`
  // more feed requests than before, `posts` more posts, then a second for
  // anything that should not come. Leaves the bot killed.
  void first_cycle(std::size_t feeds, std::size_t posts) {
    const std::size_t feeds_before = standin->feed_requests().size();
    const std::size_t posts_before = standin->posts().size();
    run_bot();
    ASSERT_TRUE(bot->wait_for_output("Started loop at")) << bot->out() << bot->err();
    ASSERT_TRUE(bot->wait_until([&] { return standin->feed_requests().size() >= feeds_before + feeds; }, 30s))
        << bot->err();
    ASSERT_TRUE(bot->wait_until([&] { return standin->posts().size() >= posts_before + posts; }, 30s))
        << bot->err();
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(bot->running()) << bot->err();
    bot->kill();
  }

  std::string posts_json() const { return read_file(work / "posts.json"); }

  std::vector<std::string> post_bodies() const {
    std::vector<std::string> bodies;
    for (const auto& r : standin->posts()) bodies.push_back(r.body);
    return bodies;
  }
};

// ---- today's Lemmy (0.19 and 1.0): the token in a header, communities by name, rate limits

class Lemmy019 : public EndToEnd {
 protected:
  // The stand-in answering as Lemmy `version` ("0.19", "1.0") does.
  // With an "account", the stand-in's own login checks the password.
  void start_lemmy(std::string version, json scenario, std::vector<std::string> args) {
    if (!scenario.contains("login") && !scenario.contains("account")) scenario["login"] = login_ok();
    args.insert(args.begin(), {"--lemmy-version", std::move(version)});
    StandInOptions options{std::move(scenario), work / "posts.json"};
    options.args = std::move(args);
    standin.emplace(tmp.path() / "standin", std::move(options));
  }
  void start_019(json scenario, std::vector<std::string> args) {
    start_lemmy("0.19", std::move(scenario), std::move(args));
  }

  // The settings for today's instances, and `env` besides.
  Bot& run_bearer_name_bot(std::vector<std::string> env = {}) {
    BotOptions options;
    options.env = {"FEEDPOSTER_TOKEN_HEADER=ON", "FEEDPOSTER_COMMUNITY_LOOKUP=name"};
    options.env.insert(options.env.end(), env.begin(), env.end());
    bot.reset();
    bot.emplace(work, *standin, std::move(options));
    return *bot;
  }
};

}  // namespace e2e::fixture

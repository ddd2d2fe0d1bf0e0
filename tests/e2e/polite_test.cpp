// FEEDPOSTER_FETCH=polite against a feed server that keeps validators and
// compresses: a User-Agent, conditional requests, 304, gzip and a gzip bomb.
#include <zlib.h>

#include "fixture.h"

namespace {

using namespace e2e;
using namespace e2e::fixture;
using nlohmann::json;

const std::string user_agent = "feedposter/1.0.0 (+https://github.com/feedposter/feedposter)";

class Polite : public EndToEnd {
 protected:
  void start() {
    json scenario = json::object();
    scenario["login"] = login_ok();
    StandInOptions options{std::move(scenario), work / "posts.json"};
    options.args = {"--feed-validators"};
    standin.emplace(tmp.path() / "standin", std::move(options));
  }
  Bot& run_polite(std::vector<std::string> env = {}) {
    env.push_back("FEEDPOSTER_FETCH=polite");
    bot.reset();
    bot.emplace(work, *standin, Bot::with_env(std::move(env)));
    return *bot;
  }
};

// `size` zero bytes, gzip-compressed (about a thousandth of the size).
std::string gzip_of_zeros(std::size_t size) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
  const std::string zeros(size, '\0');
  std::string out(deflateBound(&z, size), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
  z.avail_in = static_cast<uInt>(zeros.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The first cycle fetches with a User-Agent and asks for compression; the
// next sends each feed's validators. The unchanged feed answers 304 and
// posts nothing, its record untouched; the changed one posts its new entry.
TEST_F(Polite, SendsValidatorsAndPostsOnlyWhatChanged) {
  start();
  write_files({feed("a.json"), feed("b.json")});
  put("a.json", "Feed A", {{"Chapter 1", u1}});
  put("b.json", "Feed B", {{"Chapter 2", u2}});
  run_polite();
  ASSERT_TRUE(bot->wait_until([&] { return standin->posts().size() >= 2; }, 30s)) << bot->err();
  put("b.json", "Feed B", {{"Chapter 3", u3}, {"Chapter 2", u2}});
  ASSERT_TRUE(bot->wait_until([&] { return standin->posts().size() >= 3; }, 90s)) << bot->err();
  ASSERT_TRUE(bot->wait_until([&] { return standin->feed_requests().size() >= 4; }, 5s));
  std::this_thread::sleep_for(1s);
  bot->kill();

  EXPECT_EQ(bot->err(), "");
  const auto feeds = standin->feed_requests();
  ASSERT_EQ(feeds.size(), 4u);
  for (const auto& r : feeds) {
    EXPECT_EQ(r.header("User-Agent"), user_agent);
    ASSERT_TRUE(r.header("Accept-Encoding"));
    EXPECT_TRUE(r.header("Accept-Encoding")->starts_with("gzip, deflate")) << *r.header("Accept-Encoding");
  }
  EXPECT_EQ(feeds[0].header("If-None-Match"), std::nullopt);
  EXPECT_EQ(feeds[1].header("If-None-Match"), std::nullopt);
  // The second cycle: each feed's ETag and Last-Modified from the first.
  for (const auto& r : {feeds[2], feeds[3]}) {
    ASSERT_TRUE(r.header("If-None-Match")) << r.target;
    EXPECT_TRUE(r.header("If-None-Match")->starts_with("\""));
    EXPECT_TRUE(r.header("If-Modified-Since")->ends_with(" GMT"));
  }
  EXPECT_EQ(post_bodies(),
            (std::vector<std::string>{create_post("Chapter 1", 5, u1), create_post("Chapter 2", 5, u2),
                                      create_post("Chapter 3", 5, u3)}));
  EXPECT_EQ(posts_json(), pretty({{"Feed A", u1}, {"Feed B", u3}}));
}

// A gzip body that inflates beyond the body limit is the body-limit failure,
// not memory: it stops the bot, or with FEEDPOSTER_FEED_FAILURE=skip is one
// line and the next feed is posted.
TEST_F(Polite, CompressionBombIsABodyFailure) {
  for (const bool skip : {false, true}) {
    SCOPED_TRACE(skip ? "skip" : "stop");
    start();
    write_files({feed("bomb.json"), feed("a.json")});
    standin->put_encoded_feed("bomb.json", gzip_of_zeros(200'000'000), "gzip");
    put("a.json", "Feed A", {{"Chapter 1", u1}});
    std::vector<std::string> env = {"FEEDPOSTER_MAX_BODY_BYTES=1000000"};
    if (skip) env.push_back("FEEDPOSTER_FEED_FAILURE=skip");
    run_polite(env);
    const std::string failure = "error reading response body for url (" + standin->feed_url("bomb.json") +
                                "): response body is larger than 1000000 bytes";
    if (!skip) {
      ASSERT_TRUE(bot->wait_exit(30s)) << bot->err();
      EXPECT_EQ(bot->exit_code(), 101);
      EXPECT_EQ(bot->err(), failure + "\n");
      EXPECT_TRUE(standin->posts().empty());
    } else {
      ASSERT_TRUE(bot->wait_until([&] { return standin->posts().size() >= 1; }, 30s)) << bot->err();
      std::this_thread::sleep_for(1s);
      bot->kill();
      EXPECT_EQ(bot->err(),
                "Feed " + standin->feed_url("bomb.json") + " was skipped: status 200; " + failure + "\n");
      EXPECT_EQ(post_bodies(), std::vector<std::string>{create_post("Chapter 1", 5, u1)});
      EXPECT_EQ(posts_json(), pretty({{"Feed A", u1}}));
    }
    bot.reset();
    standin.reset();
    std::filesystem::remove_all(work);
    std::filesystem::create_directories(work);
    std::filesystem::remove_all(tmp.path() / "standin");
    std::filesystem::create_directories(tmp.path() / "standin");
  }
}

}  // namespace

// End-to-end runs of a feed's post members (language, nsfw, body, title,
// include, exclude, thumbnail) and of FEEDPOSTER_LANGUAGE and
// FEEDPOSTER_POST_BODY, against the stand-in: what each post carries on the
// wire, what the instance says to it, and what the post history keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <thread>

#include "fixture.h"

namespace {

using namespace e2e;
using namespace e2e::fixture;
using nlohmann::json;
namespace fs = std::filesystem;

class PostOptions : public Lemmy019 {
 protected:
  // config.json with `members` merged into each feed (one object per feed).
  void write_config(const std::vector<FeedConfig>& feeds, const std::vector<json>& members) {
    json config = json::parse(config_json(feeds));
    for (std::size_t i = 0; i < members.size(); ++i) config["feeds"][i].update(members[i]);
    write_file(work / "secrets.json", secrets_json(user, password));
    write_file(work / "config.json", config.dump(2));
  }

  // A strict feed document whose items carry these members beside the required ones.
  void put_items(std::string_view name, std::string_view title, const std::vector<json>& items) {
    json document = feed_document(title, {});
    for (const auto& item : items) {
      json full = {
          {"id", item["url"]}, {"summary", ""}, {"image", nullptr}, {"date_published", "2024-05-01"}};
      full.update(item);
      document["items"].push_back(full);
    }
    standin->put_feed(name, document.dump(2));
  }

  // Runs the bot (`bearer`: with the settings for 0.19) through its first
  // cycle: `feeds` feed requests and `posts` posts, then a second for
  // anything that should not come. Leaves the bot killed.
  void cycle(std::vector<std::string> env, std::size_t feeds, std::size_t posts, bool bearer = false) {
    const std::size_t feeds_before = standin->feed_requests().size();
    const std::size_t posts_before = standin->posts().size();
    if (bearer) {
      run_bearer_name_bot(std::move(env));
    } else {
      bot.reset();
      bot.emplace(work, *standin, std::move(env));
    }
    ASSERT_TRUE(bot->wait_for_output("Started loop at")) << bot->out() << bot->err();
    ASSERT_TRUE(bot->wait_until([&] { return standin->feed_requests().size() >= feeds_before + feeds; }, 30s))
        << bot->err();
    ASSERT_TRUE(bot->wait_until([&] { return standin->posts().size() >= posts_before + posts; }, 30s))
        << bot->err();
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(bot->running()) << bot->err();
    bot->kill();
  }

  std::vector<json> sent_posts() const {
    std::vector<json> posts;
    for (const auto& r : standin->posts()) posts.push_back(json::parse(r.body));
    return posts;
  }
};

// A German community refuses posts in other languages: the feed that names
// "de" posts with its id, found in the instance's languages; the one that
// names none sends 37 as always and is refused.
TEST_F(PostOptions, AGermanCommunityTakesTheGermanPostAndRefusesTheEnglishOne) {
  start_019({{"directory", {{5, "qivmanga"}, {8, "manga_de", {{"discussion_languages", {32}}}}}}}, {});
  put_items("de.json", "Reihe", {{{"title", "Kapitel 1"}, {"url", u1}}});
  put_items("en.json", "Series", {{{"title", "Chapter 1"}, {"url", u2}}});
  put_items("plain.json", "Plain", {{{"title", "Chapter 9"}, {"url", u3}}});
  write_config({feed("de.json", "manga_de"), feed("en.json", "manga_de"), feed("plain.json")},
               {{{"language", "de"}}, json::object(), json::object()});
  cycle({"FEEDPOSTER_COMMUNITIES=qivmanga,qivlightnovel,manga_de"}, 3, 3, true);

  const auto posts = sent_posts();
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_EQ(posts[0]["language_id"], 32);
  EXPECT_EQ(posts[0]["community_id"], 8);
  EXPECT_EQ(posts[1]["language_id"], 37);
  EXPECT_EQ(posts[2]["language_id"], 37);
  EXPECT_EQ(bot->err(), "Post \"Chapter 1\" was refused: status 400, language_not_allowed\n");
  // The languages are read once, with the token, after the communities and before the feeds.
  const auto site = standin->api("GET", "/api/v3/site");
  ASSERT_EQ(site.size(), 1u);
  EXPECT_EQ(site[0].header("Authorization"), "Bearer " + std::string(token));
  const auto lookups = standin->api("GET", "/api/v3/community");
  ASSERT_EQ(lookups.size(), 3u);
  EXPECT_GT(site[0].seq, lookups.back().seq);
  EXPECT_LT(site[0].seq, standin->feed_requests().at(0).seq);
  // A refusal for good keeps the entry recorded, as every refusal of its kind.
  EXPECT_EQ(posts_json(), pretty({{"Reihe", u1}, {"Series", u2}, {"Plain", u3}}));
}

// A code the instance does not know stops the bot at start, or with
// FEEDPOSTER_FEED_FAILURE=skip leaves that feed out with a line each cycle;
// FEEDPOSTER_LANGUAGE names the language of the feeds that name none.
TEST_F(PostOptions, AnUnknownLanguageStopsTheBotOrSkipsItsFeed) {
  start_019({}, {});
  put_items("a.json", "Feed A", {{{"title", "Chapter 1"}, {"url", u1}}});
  put_items("b.json", "Feed B", {{{"title", "Chapter 2"}, {"url", u2}}});
  write_config({feed("a.json"), feed("b.json")}, {{{"language", "xx"}}, json::object()});
  run_bearer_name_bot({"FEEDPOSTER_LANGUAGE=de"});
  ASSERT_TRUE(bot->wait_exit(60s)) << bot->out();
  EXPECT_EQ(bot->exit_code(), 101);
  EXPECT_EQ(bot->err(), "ERROR: feed 1 (" + standin->feed_url("a.json") +
                            "): language \"xx\" is not one of the instance's languages: und, de, en\n");
  EXPECT_TRUE(standin->feed_requests().empty());
  EXPECT_EQ(posts_json(), "");  // created empty at start, never saved

  cycle({"FEEDPOSTER_LANGUAGE=de", "FEEDPOSTER_FEED_FAILURE=skip"}, 1, 1, true);
  EXPECT_EQ(bot->err(),
            "Feed " + standin->feed_url("a.json") +
                " was skipped: language \"xx\" is not one of the instance's languages: und, de, en\n");
  const auto posts = sent_posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0]["name"], "Chapter 2");
  EXPECT_EQ(posts[0]["language_id"], 32);
  EXPECT_EQ(posts_json(), pretty({{"Feed B", u2}}));
}

// The body and title templates take the entry's values; a summary's Markdown
// characters show as they are. NSFW marks the post. FEEDPOSTER_POST_BODY serves
// the feeds without a body of their own; "" sends none. No language named: the
// instance's languages are never asked for.
TEST_F(PostOptions, TemplatesMakeTheTitleAndTheBodyWithTheSummaryEscaped) {
  start_standin({});
  const std::string summary =
      "*Big* news_today: [see](x) <b>bold</b> & &amp;\n# Not a heading\n1. Not a list";
  put_items("a.json", "Series A",
            {{{"title", "Chapter 12"},
              {"url", u1},
              {"summary", summary},
              {"date_published", "2024-05-01T10:00:00Z"}}});
  put_items("b.json", "Series B", {{{"title", "Chapter 3"}, {"url", u2}, {"summary", "Just *this*."}}});
  put_items("c.json", "Series C", {{{"title", "Chapter 7"}, {"url", u3}}});
  write_config({feed("a.json"), feed("b.json"), feed("c.json")},
               {{{"title", "[{feed_title}] {title}"},
                 {"body", "**{title}** by {author}\n\n{summary}\n\n[Read it]({url}) ({published})"},
                 {"nsfw", true}},
                json::object(),
                {{"body", ""}}});
  cycle({"FEEDPOSTER_POST_BODY={summary}"}, 3, 3);
  EXPECT_EQ(bot->out(), first_cycle_output(bot->out(), {"[Series A] Chapter 12", "Chapter 3", "Chapter 7"}));
  EXPECT_EQ(bot->err(), "");
  const auto bodies = post_bodies();
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_EQ(
      bodies[0],
      R"j({"name":"[Series A] Chapter 12","community_id":5,"url":")j" + u1 +
          R"j(","body":"**Chapter 12** by Publisher\n\n\\*Big\\* news\\_today: \\[see\\](x) \\<b\\>bold\\</b\\> & )j"
          R"j(\\&amp;\n\\# Not a heading\n1\\. Not a list\n\n[Read it]()j" +
          u1 + R"j() (2024-05-01T10:00:00Z)","honeypot":null,"nsfw":true,"language_id":37,"auth":")j" +
          std::string(token) + R"j("})j");
  EXPECT_EQ(bodies[1],
            R"({"name":"Chapter 3","community_id":5,"url":")" + u2 +
                R"(","body":"Just \\*this\\*.","honeypot":null,"nsfw":false,"language_id":37,"auth":")" +
                std::string(token) + R"("})");
  EXPECT_EQ(bodies[2], R"({"name":"Chapter 7","community_id":5,"url":")" + u3 +
                           R"(","body":null,"honeypot":null,"nsfw":false,"language_id":37,"auth":")" +
                           std::string(token) + R"("})");
  EXPECT_TRUE(standin->api("GET", "/api/v3/site").empty());
}

// With FEEDPOSTER_NEW_ENTRIES=all, entries that do not pass the filters are
// passed over and never posted; the record holds the last one posted, and the
// next entry that passes is posted once.
TEST_F(PostOptions, FiltersPassOverEntriesAndTheNextPassingOneIsPosted) {
  start_standin({});
  const auto url = [](std::string_view n) { return "https://publisher.example/series/" + std::string(n); };
  std::vector<json> items{{{"title", "Chapter 4 (RAW)"}, {"url", url("4r")}},
                          {{"title", "Chapter 3"}, {"url", url("3")}},
                          {{"title", "Extra: Artwork"}, {"url", url("art")}},
                          {{"title", "CHAPTER 2"}, {"url", url("2")}},
                          {{"title", "Chapter 1"}, {"url", url("1")}}};
  put_items("a.json", "Series", items);
  write_config({feed("a.json")}, {{{"include", {"chapter"}}, {"exclude", {"raw"}}}});
  write_file(work / "posts.json", pretty({{"Series", url("1")}}));
  const std::vector<std::string> env{"FEEDPOSTER_NEW_ENTRIES=all"};
  cycle(env, 1, 2);
  EXPECT_EQ(bot->out(), first_cycle_output(bot->out(), {"CHAPTER 2", "Chapter 3"}));
  EXPECT_EQ(posts_json(), pretty({{"Series", url("3")}}));

  // Only entries that do not pass are new: nothing is posted or recorded.
  items.insert(items.begin(), json{{"title", "Chapter 5 raw"}, {"url", url("5r")}});
  put_items("a.json", "Series", items);
  cycle(env, 1, 0);
  EXPECT_EQ(standin->posts().size(), 2u);
  EXPECT_EQ(posts_json(), pretty({{"Series", url("3")}}));

  items.insert(items.begin(), json{{"title", "Chapter 5"}, {"url", url("5")}});
  put_items("a.json", "Series", items);
  cycle(env, 1, 1);
  cycle(env, 1, 0);
  const auto posts = sent_posts();
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_EQ(posts[2]["name"], "Chapter 5");
  EXPECT_EQ(posts_json(), pretty({{"Series", url("5")}}));
  EXPECT_EQ(bot->err(), "");
}

// With the newest entry only, the newest that passes is the one posted.
TEST_F(PostOptions, FiltersChooseTheNewestPassingEntry) {
  start_standin({});
  put_items("a.json", "Series",
            {{{"title", "Chapter 4 (raw)"}, {"url", u3}}, {{"title", "Chapter 3"}, {"url", u2}}});
  write_config({feed("a.json")}, {{{"exclude", {"RAW"}}}});
  cycle({}, 1, 1);
  EXPECT_EQ(bot->out(), first_cycle_output(bot->out(), {"Chapter 3"}));
  EXPECT_EQ(posts_json(), pretty({{"Series", u2}}));
}

// The entry's image becomes the post's picture: from the strict format's and
// JSON Feed's `image`, when it is an absolute http(s) URL; else the member is
// left out, as it is for a feed that does not ask for it.
TEST_F(PostOptions, TheEntrysImageIsThePostsThumbnail) {
  start_standin({});
  const std::string image = "https://cdn.publisher.example/covers/ch-1.png";
  put_items("a.json", "Feed A", {{{"title", "Chapter 1"}, {"url", u1}, {"image", image}}});
  put_items("b.json", "Feed B", {{{"title", "Chapter 2"}, {"url", u2}, {"image", "/covers/ch-2.png"}}});
  put_items("c.json", "Feed C", {{{"title", "Chapter 3"}, {"url", u3}, {"image", image}}});
  standin->put_feed("d.json",
                    json{{"version", "https://jsonfeed.org/version/1.1"},
                         {"title", "Feed D"},
                         {"items", {{{"id", "1"}, {"url", v1}, {"title", "Volume 1"}, {"image", image}}}}}
                        .dump());
  write_config({feed("a.json"), feed("b.json"), feed("c.json")},
               {{{"thumbnail", true}}, {{"thumbnail", true}}, json::object()});
  cycle({}, 3, 3);
  auto posts = sent_posts();
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_EQ(posts[0]["custom_thumbnail"], image);
  // The member comes after language_id, and nothing else changes.
  std::string with_thumbnail = create_post("Chapter 1", 5, u1);
  with_thumbnail.insert(with_thumbnail.find(",\"auth\":"), ",\"custom_thumbnail\":\"" + image + "\"");
  EXPECT_EQ(standin->posts()[0].body, with_thumbnail);
  EXPECT_FALSE(posts[1].contains("custom_thumbnail"));
  EXPECT_FALSE(posts[2].contains("custom_thumbnail"));
  EXPECT_EQ(standin->posts()[2].body, create_post("Chapter 3", 5, u3));

  write_config({feed("d.json")}, {{{"thumbnail", true}}});
  cycle({"FEEDPOSTER_FEED_FORMAT=jsonfeed"}, 1, 1);
  posts = sent_posts();
  ASSERT_EQ(posts.size(), 4u);
  EXPECT_EQ(posts[3]["custom_thumbnail"], image);
}

// RSS categories pass through the filters as JSON Feed tags do, and an RSS
// enclosure of an image type is the thumbnail (FEEDPOSTER_FEED_FORMAT=any).
TEST_F(PostOptions, RssCategoriesAreFilteredAndAnImageEnclosureIsTheThumbnail) {
  start_standin({});
  const std::string image = "https://cdn.publisher.example/covers/ch-3.jpg";
  standin->put_feed("series.rss",
                    "<?xml version=\"1.0\"?>\n<rss version=\"2.0\"><channel><title>Series</title>"
                    "<link>https://publisher.example/</link>\n"
                    "<item><title>Chapter 4</title><link>" +
                        u3 +
                        "</link><category>Raw scans</category></item>\n"
                        "<item><title>Chapter 3</title><link>" +
                        u2 + "</link><category>Manga</category><enclosure url=\"" + image +
                        "\" length=\"1024\" type=\"image/jpeg\"/></item>\n"
                        "<item><title>Chapter 2</title><link>" +
                        u1 +
                        "</link><category>Notes</category>"
                        "<enclosure url=\"https://cdn.publisher.example/ch-2.mp3\" length=\"1\" "
                        "type=\"audio/mpeg\"/></item>\n"
                        "<item><title>Chapter 1</title><link>" +
                        v1 + "</link><category>Manga</category></item>\n</channel></rss>\n");
  write_config({feed("series.rss")},
               {{{"include", {"manga", "notes"}}, {"exclude", {"RAW SCANS"}}, {"thumbnail", true}}});
  write_file(work / "posts.json", pretty({{"Series", v1}}));
  cycle({"FEEDPOSTER_FEED_FORMAT=any", "FEEDPOSTER_NEW_ENTRIES=all"}, 1, 2);
  EXPECT_EQ(bot->err(), "");
  const auto posts = sent_posts();
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0]["name"], "Chapter 2");
  EXPECT_FALSE(posts[0].contains("custom_thumbnail"));  // an audio enclosure is no picture
  EXPECT_EQ(posts[1]["name"], "Chapter 3");
  EXPECT_EQ(posts[1]["custom_thumbnail"], image);
  // Chapter 4's category is excluded: it is passed over, and the record holds Chapter 3.
  EXPECT_EQ(posts_json(), pretty({{"Series", u2}}));
}

// FEEDPOSTER_MAX_POSTS_PER_HOUR=6 with 10 new entries: the first post goes at
// once, the next waits 600 s in the outbox, and posts.json records only the
// post made; SIGTERM during the wait ends the bot with the nine kept there.
// Started again, the pacing holds (the time of the last post is in the
// outbox); without the setting the nine go out, and every entry is posted
// once.
TEST_F(PostOptions, PacingKeepsTheWaitingPostsInTheOutboxAcrossAStop) {
  start_standin({});
  std::vector<json> items;
  std::vector<std::string> urls;
  for (int n = 10; n >= 0; --n) {
    urls.insert(urls.begin(), "https://publisher.example/series/" + std::to_string(n));
    items.push_back({{"title", "Chapter " + std::to_string(n)}, {"url", urls.front()}});
  }
  put_items("a.json", "Series", items);
  write_config({feed("a.json")}, {json::object()});
  write_file(work / "posts.json", pretty({{"Series", urls.front()}}));  // Chapter 0
  const std::vector<std::string> paced{"FEEDPOSTER_NEW_ENTRIES=all", "FEEDPOSTER_MAX_POSTS_PER_HOUR=6"};
  const std::string wait_line = "Post \"Chapter 2\" waits 600 s: FEEDPOSTER_MAX_POSTS_PER_HOUR=6\n";
  bot.emplace(work, *standin, paced);
  ASSERT_TRUE(bot->wait_for_output("Started loop at")) << bot->err();
  ASSERT_TRUE(bot->wait_until([&] { return bot->err().find("waits") != std::string::npos; }, 30s))
      << bot->err();
  EXPECT_EQ(bot->err(), wait_line);
  EXPECT_EQ(standin->posts().size(), 1u);
  bot->send_signal(SIGTERM);
  ASSERT_TRUE(bot->wait_exit(5s));
  EXPECT_EQ(bot->exit_code(), 0);
  EXPECT_EQ(bot->err(), wait_line + "Stopped by SIGTERM\n");
  ASSERT_EQ(standin->stored().size(), 1u);
  EXPECT_EQ(standin->stored()[0].name, "Chapter 1");
  json outbox = json::parse(read_file(work / "outbox.json"));
  ASSERT_EQ(outbox["entries"].size(), 9u);
  EXPECT_EQ(outbox["entries"][0]["post"]["name"], "Chapter 2");
  EXPECT_EQ(outbox["entries"][0]["state"], "unsent");
  EXPECT_EQ(outbox["entries"][8]["after"]["last_post_url"], urls.back());
  EXPECT_TRUE(outbox["last_sent"].is_number_integer());
  EXPECT_EQ(posts_json(), pretty({{"Series", urls[1]}}));

  // Again with the setting: the outbox goes first, and it still waits.
  bot.emplace(work, *standin, paced);
  ASSERT_TRUE(bot->wait_until([&] { return bot->err().find("waits") != std::string::npos; }, 30s))
      << bot->err();
  // What is left of the 600 s since Chapter 1 was made.
  const std::string again = bot->err();
  ASSERT_TRUE(again.starts_with("Post \"Chapter 2\" waits ")) << again;
  const int left = std::stoi(again.substr(again.find("waits ") + 6));
  EXPECT_LE(left, 600);
  EXPECT_GE(left, 590);
  bot->kill();
  EXPECT_EQ(standin->stored().size(), 1u);
  EXPECT_EQ(posts_json(), pretty({{"Series", urls[1]}}));

  // Without it, the nine go out and nothing is posted twice.
  cycle({"FEEDPOSTER_NEW_ENTRIES=all"}, 1, 9);
  EXPECT_EQ(bot->err(), "");
  const auto stored = standin->stored();
  ASSERT_EQ(stored.size(), 10u);
  for (std::size_t i = 0; i < stored.size(); ++i)
    EXPECT_EQ(stored[i].name, "Chapter " + std::to_string(i + 1));
  EXPECT_EQ(posts_json(), pretty({{"Series", urls.back()}}));
  EXPECT_EQ(json::parse(read_file(work / "outbox.json"))["entries"].size(), 0u);
}

// ---- across cycles (about 65 s)

// While paced posts wait, the feeds are still checked every cycle: the
// waiting entries count as decided (nothing is queued twice), a new entry
// queues behind them, and each waiting post goes out in the cycle its turn
// comes in, writing its record only then. Its wait is one line.
TEST_F(PostOptions, PacedPostsWaitAcrossCyclesWhileTheFeedsAreChecked) {
  start_standin({});
  const auto chapters = [&](int newest) {
    std::vector<json> items;
    for (int n = newest; n >= 0; --n)
      items.push_back({{"title", "Chapter " + std::to_string(n)},
                       {"url", "https://publisher.example/series/" + std::to_string(n)}});
    put_items("a.json", "Series", items);
  };
  const auto url = [](int n) { return "https://publisher.example/series/" + std::to_string(n); };
  chapters(3);
  write_config({feed("a.json")}, {json::object()});
  write_file(work / "posts.json", pretty({{"Series", url(0)}}));
  bot.emplace(work, *standin,
              std::vector<std::string>{"FEEDPOSTER_NEW_ENTRIES=all", "FEEDPOSTER_MAX_POSTS_PER_HOUR=60"});
  ASSERT_TRUE(bot->wait_until([&] { return bot->err().find("waits") != std::string::npos; }, 30s))
      << bot->err();
  // 60 s, or 59 when a second began between the post and the reckoning.
  const std::string first_wait = bot->err();
  EXPECT_TRUE(first_wait == "Post \"Chapter 2\" waits 60 s: FEEDPOSTER_MAX_POSTS_PER_HOUR=60\n" ||
              first_wait == "Post \"Chapter 2\" waits 59 s: FEEDPOSTER_MAX_POSTS_PER_HOUR=60\n")
      << first_wait;
  EXPECT_EQ(posts_json(), pretty({{"Series", url(1)}}));
  chapters(4);

  ASSERT_TRUE(bot->wait_until([&] { return standin->posts().size() >= 2; }, 80s)) << bot->err();
  ASSERT_TRUE(bot->wait_until([&] { return bot->err().find("Chapter 3") != std::string::npos; }, 10s))
      << bot->err();
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(bot->running()) << bot->err();
  bot->kill();
  EXPECT_EQ(standin->feed_requests().size(), 2u);
  const std::string err = bot->err();
  EXPECT_TRUE(err.starts_with(first_wait + "Post \"Chapter 3\" waits ")) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
  const auto stored = standin->stored();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[1].name, "Chapter 2");
  EXPECT_EQ(posts_json(), pretty({{"Series", url(2)}}));
  json outbox = json::parse(read_file(work / "outbox.json"));
  ASSERT_EQ(outbox["entries"].size(), 2u);
  EXPECT_EQ(outbox["entries"][0]["post"]["name"], "Chapter 3");
  EXPECT_EQ(outbox["entries"][1]["post"]["name"], "Chapter 4");
  EXPECT_EQ(outbox["entries"][1]["before"]["last_post_url"], url(3));

  // Unpaced, the two go out once each, and posts.json records them.
  cycle({"FEEDPOSTER_NEW_ENTRIES=all"}, 1, 2);
  EXPECT_EQ(bot->err(), "");
  ASSERT_EQ(standin->stored().size(), 4u);
  EXPECT_EQ(standin->stored()[3].name, "Chapter 4");
  EXPECT_EQ(posts_json(), pretty({{"Series", url(4)}}));
}

}  // namespace

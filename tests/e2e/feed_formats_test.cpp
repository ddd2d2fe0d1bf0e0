// End-to-end runs of FEEDPOSTER_FEED_FORMAT=any: a feed of each format served
// by the stand-in's feed server with the Content-Type web servers give it,
// posted and recorded so that the next start finds it posted; documents that
// are no feed; and the line the strict reading adds when a document it
// refuses reads as a feed.
#include <gtest/gtest.h>

#include <thread>

#include "fixture.h"

namespace {

using namespace e2e;
using namespace e2e::fixture;
using nlohmann::json;

class FeedFormats : public EndToEnd {
 protected:
  // One cycle with `env`: the loop line, `feeds` more feed requests and
  // `posts` more posts, then a second for anything that should not come.
  void cycle(const std::vector<std::string>& env, std::size_t feeds, std::size_t posts) {
    const std::size_t feeds_before = standin->feed_requests().size();
    const std::size_t posts_before = standin->posts().size();
    bot.reset();
    bot.emplace(work, *standin, env);
    ASSERT_TRUE(bot->wait_for_output("Started loop at")) << bot->out() << bot->err();
    ASSERT_TRUE(bot->wait_until([&] { return standin->feed_requests().size() >= feeds_before + feeds; }, 60s))
        << bot->err();
    ASSERT_TRUE(bot->wait_until([&] { return standin->posts().size() >= posts_before + posts; }, 30s))
        << bot->err();
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(bot->running()) << bot->err();
    bot->kill();
  }

  void stop_with(const std::vector<std::string>& env, const std::string& err) {
    bot.reset();
    bot.emplace(work, *standin, env);
    ASSERT_TRUE(bot->wait_exit(60s)) << bot->out();
    EXPECT_EQ(bot->exit_code(), 101);
    EXPECT_EQ(bot->err(), err);
    EXPECT_TRUE(standin->posts().empty());
  }

  // The feed server's URL of a relative link of a feed served from it.
  std::string served(std::string_view path) const { return standin->feed_url(path); }
};

const std::vector<std::string> any = {"FEEDPOSTER_FEED_FORMAT=any"};

// One document per format. Each lists an entry without a web link first,
// then "Chapter 2" at a relative link, then "Chapter 1" at u1; titles carry
// markup and references. `charset` is how the document's bytes are labelled.
struct Format {
  std::string name;
  std::string file;
  std::string bytes;
  std::string content_type;  // "" = the stand-in's type for the file's extension
  std::string feed_title;    // the record's key, as plain text
};
void PrintTo(const Format& row, std::ostream* os) { *os << row.name; }

const Format formats[] = {
    {"Rss20Windows1251ByItsDeclaration", "series.rss",
     "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n"
     "<rss version=\"2.0\"><channel><title>Series \xD1\xE5\xF0\xE8\xFF</title><link>/</link>\n"
     "<item><title>Preview</title><guid isPermaLink=\"false\">p</guid></item>\n"
     "<item><title><![CDATA[Chapter 2 &mdash; <b>out</b>]]></title><link>ch-2</link></item>\n"
     "<item><title>Chapter 1</title><link>" +
         u1 + "</link></item></channel></rss>\n",
     "", "Series \xD0\xA1\xD0\xB5\xD1\x80\xD0\xB8\xD1\x8F"},
    {"Rss10Latin1ByItsHeader", "series.rdf",
     "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
     "xmlns=\"http://purl.org/rss/1.0/\">\n"
     "<channel rdf:about=\"x\"><title>S\xE9ries</title></channel>\n"
     "<item><title>Preview</title></item>\n"
     "<item><title>Chapter 2 &amp;mdash; &lt;b&gt;out&lt;/b&gt;</title><link>ch-2</link></item>\n"
     "<item><title>Chapter 1</title><link>" +
         u1 + "</link></item></rdf:RDF>\n",
     "application/rss+xml; charset=ISO-8859-1", "S\xC3\xA9ries"},
    {"Atom10WithAByteOrderMark", "series.atom",
     "\xEF\xBB\xBF<feed xmlns=\"http://www.w3.org/2005/Atom\"><title "
     "type=\"html\">&lt;i&gt;Series&lt;/i&gt;</title>\n"
     "<entry><title>Preview</title><link rel=\"self\" href=\"p.xml\"/></entry>\n"
     "<entry><title type=\"xhtml\"><div xmlns=\"http://www.w3.org/1999/xhtml\">Chapter 2 \xE2\x80\x94 "
     "<b>out</b>"
     "</div></title><link rel=\"alternate\" type=\"text/html\" href=\"ch-2\"/></entry>\n"
     "<entry><title>Chapter 1</title><link href=\"" +
         u1 + "\"/></entry></feed>\n",
     "", "Series"},
};

class FeedFormatRun : public FeedFormats, public testing::WithParamInterface<Format> {};

// The newest entry with a web link is posted with its plain title and its
// absolute link, and recorded under the feed's plain title; started again,
// the bot finds it recorded and posts nothing.
TEST_P(FeedFormatRun, PostsTheNewestEntryWithALinkAndFindsItPostedNextTime) {
  const Format& f = GetParam();
  start_standin({});
  write_files({feed(f.file)});
  standin->put_feed(f.file, f.bytes, f.content_type);
  cycle(any, 1, 1);
  const std::string link = served("ch-2");
  EXPECT_EQ(bot->out(), first_cycle_output(bot->out(), {"Chapter 2 \xE2\x80\x94 out"}));
  EXPECT_EQ(post_bodies(), (std::vector<std::string>{create_post("Chapter 2 \xE2\x80\x94 out", 5, link)}));
  EXPECT_EQ(posts_json(), pretty({{f.feed_title, link}}));
  EXPECT_EQ(bot->err(), "");

  cycle(any, 1, 0);
  EXPECT_EQ(standin->posts().size(), 1u);
  EXPECT_EQ(posts_json(), pretty({{f.feed_title, link}}));
}

INSTANTIATE_TEST_SUITE_P(Rows, FeedFormatRun, testing::ValuesIn(formats),
                         [](const auto& row) { return row.param.name; });

// A JSON Feed is read as the jsonfeed reading reads it: the item without a
// url is passed over, and an item without a title takes its text.
TEST_F(FeedFormats, JsonFeedAsTheJsonFeedReadingReadsIt) {
  start_standin({});
  write_files({feed("series.json"), feed("untitled.json")});
  standin->put_feed("series.json", read_file(test_support::data_dir() / "jsonfeed" / "series.json"));
  standin->put_feed("untitled.json",
                    R"({"version":"https://jsonfeed.org/version/1","title":"Notes","items":[)"
                    R"({"id":"1","url":"https://publisher.example/n/1",)"
                    R"("content_html":"<p>A note &amp; a <b>link</b></p>"}]})");
  cycle(any, 2, 2);
  EXPECT_EQ(bot->out(), first_cycle_output(bot->out(), {"Chapter 2", "A note & a link"}));
  EXPECT_EQ(post_bodies(),
            (std::vector<std::string>{create_post("Chapter 2", 5, u2),
                                      create_post("A note & a link", 5, "https://publisher.example/n/1")}));
  EXPECT_EQ(posts_json(), pretty({{"Series", u2}, {"Notes", "https://publisher.example/n/1"}}));
}

// With FEEDPOSTER_NEW_ENTRIES=all the entries listed before the recorded
// one are posted, oldest first, at their absolute links.
TEST_F(FeedFormats, AllNewEntriesOfAnRssFeedOldestFirst) {
  start_standin({});
  write_files({feed("series.rss")}, pretty({{"Series", served("ch-1")}}));
  standin->put_feed("series.rss",
                    "<rss version=\"2.0\"><channel><title>Series</title>"
                    "<item><title>Chapter 3</title><link>ch-3</link></item>"
                    "<item><title>Preview</title></item>"
                    "<item><title>Chapter 2</title><link>ch-2</link></item>"
                    "<item><title>Chapter 1</title><link>ch-1</link></item></channel></rss>");
  std::vector<std::string> env = any;
  env.push_back("FEEDPOSTER_NEW_ENTRIES=all");
  cycle(env, 1, 2);
  EXPECT_EQ(post_bodies(), (std::vector<std::string>{create_post("Chapter 2", 5, served("ch-2")),
                                                     create_post("Chapter 3", 5, served("ch-3"))}));
  EXPECT_EQ(posts_json(), pretty({{"Series", served("ch-3")}}));
}

const std::string html_page = "<!DOCTYPE html>\n<html><body><h1>Releases</h1></body></html>\n";

// A page that is no feed stops the bot by default, and is one line with skip.
TEST_F(FeedFormats, AnHtmlPageIsNotAFeed) {
  start_standin({});
  write_files({feed("page.html"), feed("a.json")});
  standin->put_feed("page.html", html_page);
  put("a.json", "Feed A", {{"Chapter 1", u1}});
  stop_with(any, "ERROR: feed " + served("page.html") + " is not a feed: an HTML document\n");

  std::vector<std::string> env = any;
  env.push_back("FEEDPOSTER_FEED_FAILURE=skip");
  cycle(env, 2, 1);
  EXPECT_EQ(bot->err(), "Feed " + served("page.html") + " was skipped: status 200; ERROR: feed " +
                            served("page.html") + " is not a feed: an HTML document\n");
  EXPECT_EQ(post_bodies(), (std::vector<std::string>{create_post("Chapter 1", 5, u1)}));
}

// The strict reading, the default, refuses an RSS feed with the report it
// always gave, after one line that names the setting that reads it (a JSON
// Feed as generators write it: settings_test.cpp).
TEST_F(FeedFormats, TheStrictReadingNamesTheFormatARefusedDocumentReadsAs) {
  start_standin({});
  write_files({feed("series.rss")});
  standin->put_feed(
      "series.rss",
      "<rss version=\"2.0\"><channel><title>S</title><item><link>ch-1</link></item></channel></rss>");
  stop_with({}, "Feed " + served("series.rss") +
                    " reads as RSS 2.0 with FEEDPOSTER_FEED_FORMAT=any\nERROR: feed " + served("series.rss") +
                    " could not be parsed:\n\nError(\"expected value\", line: 1, column: 1)\n");

  // A page that reads as no feed gets no such line.
  write_files({feed("page.html")});
  standin->put_feed("page.html", html_page);
  stop_with({}, "ERROR: feed " + served("page.html") +
                    " could not be parsed:\n\nError(\"expected value\", line: 1, column: 1)\n");
}

}  // namespace

// Reading JSON Feed documents into FeedData: which documents are accepted,
// what they hold, and the exact report of those that are not.
#include "feed/feed.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A small valid document; cases edit it with plain text replacement.
const std::string entry =
    R"({"id":"urn:1","url":"https://example.org/read/1","title":"Chapter 1","summary":"Out now","image":"https://example.org/1.png","date_published":"2023-04-05T06:07:08+00:00"})";
// The object is left open after a comma, so whatever is appended must supply the items member and
// the closing brace.
const std::string head =
    R"({"version":"https://jsonfeed.org/version/1.1","title":"Series","home_page_url":"https://example.org/","description":"Releases","author":{"name":"qiv"},)";
// Strings at namespace scope are initialised in order of definition, so this must stay below both
// parts it joins. It is 332 bytes long: 160 up to and including the opening bracket of items, 170
// for the entry and 2 to close. The expected columns further down follow from these lengths, so
// changing any text here shifts them.
const std::string document = head + R"("items":[)" + entry + "]}";

// Changes the first occurrence only, so the text searched for must be specific enough to hit the
// intended place: "title" alone would match the feed's title before the entry's.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  // A search text that has gone stale fails the test here and names itself. Without this check the
  // unedited document would be read and the case would test nothing.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Reduces a read to one string, so a document accepted by mistake shows up as "OK" against the
// expected report.
std::string outcome(const std::string& text) {
  auto feed = read_feed(text);
  return feed ? "OK" : feed.error().report();
}

TEST(FeedRead, CanonicalDocumentHoldsEveryMember) {
  auto feed = read_feed(document);
  // Stops the test on failure because the lines below dereference the result. The streamed message
  // is evaluated only when the assertion fails, so error() is not called on a successful read.
  ASSERT_TRUE(feed) << feed.error().report();
  EXPECT_EQ(feed->version, "https://jsonfeed.org/version/1.1");
  EXPECT_EQ(feed->title, "Series");
  EXPECT_EQ(feed->home_page_url, "https://example.org/");
  EXPECT_EQ(feed->description, "Releases");
  EXPECT_EQ(feed->author.name, "qiv");
  // The size has to be asserted, not just expected, before the first element is indexed.
  ASSERT_EQ(feed->items.size(), 1u);
  const FeedEntry& item = feed->items[0];
  EXPECT_EQ(item.id, "urn:1");
  EXPECT_EQ(item.url, "https://example.org/read/1");
  EXPECT_EQ(item.title, "Chapter 1");
  EXPECT_EQ(item.summary, "Out now");
  EXPECT_EQ(item.image, "https://example.org/1.png");
  EXPECT_EQ(item.date_published, "2023-04-05T06:07:08+00:00");
}

TEST(FeedRead, ItemsKeepDocumentOrderAndImageMayBeNullOrAbsent) {
  // The comma is removed together with the member, otherwise the edited entry would not be valid
  // JSON.
  const std::string second =
      replaced(replaced(entry, R"("image":"https://example.org/1.png",)", ""), "urn:1", "urn:2");
  const std::string third =
      replaced(replaced(entry, R"("https://example.org/1.png")", "null"), "urn:1", "urn:3");
  auto feed = read_feed(head + R"("items":[)" + entry + "," + second + "," + third + "]}");
  ASSERT_TRUE(feed) << feed.error().report();
  ASSERT_EQ(feed->items.size(), 3u);
  EXPECT_EQ(feed->items[0].id, "urn:1");
  EXPECT_EQ(feed->items[1].id, "urn:2");
  EXPECT_EQ(feed->items[2].id, "urn:3");
  EXPECT_TRUE(feed->items[0].image.has_value());
  // A missing member and an explicit null both end up as an empty optional, so a caller cannot
  // tell the two apart.
  EXPECT_FALSE(feed->items[1].image.has_value());
  EXPECT_FALSE(feed->items[2].image.has_value());
}

TEST(FeedRead, JsonFeedExtrasAreSkippedAtEveryDepth) {
  // The 1.1 members the records do not list, extension members and nested values of any depth.
  const std::string text =
      R"({"_ext":{"a":[{"b":[[{"c":null}]]}]},"version":"v","authors":[{"name":"x","url":"u"}],"title":"T",)"
      R"("home_page_url":"h","description":"d","language":"en","icon":"i","author":{"url":"u","name":"n","avatar":"a"},)"
      R"("items":[{"id":"1","content_html":"<p>x</p>","tags":["a",["b",{"c":1.5e3}]],"url":"u","title":"t",)"
      R"("summary":"s","attachments":[{"url":"x","size_in_bytes":12}],"date_published":"not a date","_x":{}}]})";
  // An unknown member comes before version here, so skipping has to work from the first key on.
  // Both authors and author are present, and the name must come from author: "n", not "x".
  auto feed = read_feed(text);
  ASSERT_TRUE(feed) << feed.error().report();
  EXPECT_EQ(feed->author.name, "n");
  ASSERT_EQ(feed->items.size(), 1u);
  // The date is kept as plain text and is not checked when read.
  EXPECT_EQ(feed->items[0].date_published, "not a date");
}

TEST(FeedRead, PositionalRecords) {
  // Records may also be written as arrays, with members identified by position. In the feed the
  // author is the fifth element and the items are the sixth; in an entry the summary is the fourth
  // and the image the fifth. Reordering the members of a record would therefore change which
  // documents are understood.
  auto feed = read_feed(R"(["v","T","h","d",["n"],[["1","u","t","s",null,"p"]]])");
  ASSERT_TRUE(feed) << feed.error().report();
  EXPECT_EQ(feed->author.name, "n");
  ASSERT_EQ(feed->items.size(), 1u);
  EXPECT_EQ(feed->items[0].summary, "s");
  // In the positional form null holds the image's place; leaving it out would make the array one
  // element short.
  EXPECT_FALSE(feed->items[0].image.has_value());
}

struct Rejected {
  // Becomes part of the test's name, so GoogleTest needs it to be unique in the suite and made of
  // letters, digits or underscores.
  std::string label;
  std::string text;
  // Where the column points depends on the problem. A wrong scalar is reported at its last byte:
  // null in NullTitle fills bytes 55 to 58, giving 58. A missing field is reported at the brace
  // that closes its object: dropping the 20 bytes of the summary moves the entry's brace from 330
  // to 310. A repeated key is reported at its closing quote, 70 in DuplicateTitle.
  std::string report;
};

class FeedRejected : public testing::TestWithParam<Rejected> {};

// Reading stops at the first problem, so each row expects a single report. When several fields are
// absent, the first in declared order is named: version, though title is missing as well. An
// object where an array belongs is reported at the byte before its brace, 159 for a brace at 160,
// while surplus input is reported at its first byte, 334 in SecondDocument.
TEST_P(FeedRejected, ReportsTheFirstProblem) { EXPECT_EQ(outcome(GetParam().text), GetParam().report); }

// The columns are byte offsets within the one-line documents above.
INSTANTIATE_TEST_SUITE_P(
    Documents, FeedRejected,
    testing::Values(
        Rejected{"JsonFeed11WithoutAuthor",
                 replaced(document, R"("author":{"name":"qiv"},)", R"("authors":[{"name":"qiv"}],)"),
                 R"(Error("missing field `author`", line: 1, column: 335))"},
        Rejected{"NoDescription", replaced(document, R"("description":"Releases",)", ""),
                 R"(Error("missing field `description`", line: 1, column: 307))"},
        Rejected{"NoHomePage", replaced(document, R"("home_page_url":"https://example.org/",)", ""),
                 R"(Error("missing field `home_page_url`", line: 1, column: 293))"},
        Rejected{"EntryWithoutSummary", replaced(document, R"("summary":"Out now",)", ""),
                 R"(Error("missing field `summary`", line: 1, column: 310))"},
        Rejected{"FirstAbsentInDeclaredOrder", R"({"items":[],"author":{"name":"n"}})",
                 R"(Error("missing field `version`", line: 1, column: 34))"},
        Rejected{"IdAsInteger", replaced(document, R"("urn:1")", "17"),
                 R"(Error("invalid type: integer `17`, expected a string", line: 1, column: 168))"},
        Rejected{"NullTitle", replaced(document, R"("title":"Series")", R"("title":null)"),
                 R"(Error("invalid type: null, expected a string", line: 1, column: 58))"},
        Rejected{
            "AuthorAsString", replaced(document, R"({"name":"qiv"})", R"("qiv")"),
            R"(Error("invalid type: string \"qiv\", expected struct FeedAuthor", line: 1, column: 141))"},
        Rejected{"ItemsAsObject", replaced(document, "[" + entry + "]", "{}"),
                 R"(Error("invalid type: map, expected a sequence", line: 1, column: 159))"},
        Rejected{"DuplicateTitle",
                 replaced(document, R"("title":"Series",)", R"("title":"Series","title":"Other",)"),
                 R"(Error("duplicate field `title`", line: 1, column: 70))"},
        Rejected{"SecondDocument", document + " {}", R"(Error("trailing characters", line: 1, column: 334))"},
        Rejected{
            "AuthorTooShort", R"(["v","T","h","d",[],[]])",
            R"(Error("invalid length 0, expected struct FeedAuthor with 1 element", line: 1, column: 19))"},
        Rejected{
            "EntryTooShort", R"(["v","T","h","d",["n"],[["1","u","t","s",null]]])",
            R"(Error("invalid length 5, expected struct FeedEntry with 6 elements", line: 1, column: 46))"},
        Rejected{"FeedTooLong", R"(["v","T","h","d",["n"],[],"x"])",
                 R"(Error("trailing characters", line: 1, column: 27))"},
        Rejected{"BadSkippedValue", replaced(document, R"("version")", R"("_x":[1,],"version")"),
                 R"(Error("expected value", line: 1, column: 10))"}),
    [](const testing::TestParamInfo<Rejected>& param) { return param.param.label; });

// ---- JSON Feed 1.1 as generators write it (FEEDPOSTER_FEED_FORMAT=jsonfeed)

const std::string json_feed_head = R"({"version":"https://jsonfeed.org/version/1.1","title":"T","items":[)";

// The feed used here has no home page, description or author, which read_feed reports as missing
// fields but read_json_feed accepts.
TEST(JsonFeedRead, AnEntryWithoutTitleTakesItsTextElseItsUrl) {
  std::string long_text;
  // Fifty words exceed the title's limit of 200 characters. Words 0 to 29 take 50 + 120 characters
  // plus 29 spaces, 199 in all, and the ellipsis makes 200; word30 no longer fits.
  for (int i = 0; i < 50; ++i) long_text += "word" + std::to_string(i) + " ";
  auto feed =
      read_json_feed(json_feed_head +
                     R"({"id":"1","url":"u1","summary":" Out\n now "},)"
                     R"({"id":"2","url":"u2","title":"","content_text":")" +
                     long_text +
                     R"("},)"
                     R"({"id":"3","url":"u3","title":" \t","content_html":"<p>Fresh &amp; <b>new</b></p>"},)"
                     R"({"id":"4","url":"u4","summary":"ab"},{"id":"5","url":"u5"},)"
                     R"({"id":"6","url":"u6","title":"  Kept  as is "}]})");
  ASSERT_TRUE(feed) << feed.error().report();
  std::vector<std::string> titles;
  for (const auto& item : feed->items) titles.push_back(item.title);
  // A title that is empty or only white space counts as missing, as entries 2 and 3 show, but a
  // usable one keeps its spacing, as entry 6 shows. The summary "ab" is too short to serve as a
  // title, so entry 4 falls back to its URL just like entry 5, which has no text.
  EXPECT_EQ(titles,
            (std::vector<std::string>{
                "Out now",
                "word0 word1 word2 word3 word4 word5 word6 word7 word8 word9 word10 word11 word12 word13 "
                "word14 word15 word16 word17 word18 word19 word20 word21 word22 word23 word24 word25 word26 "
                "word27 word28 word29\xE2\x80\xA6",
                "Fresh & new", "u4", "u5", "  Kept  as is "}));
  // The record's members stay as written.
  EXPECT_EQ(feed->items[0].summary, " Out\n now ");
}

// The members read for details take what has their kind and skip the rest:
// no document is refused for them, and the positional form keeps its length.
TEST(JsonFeedRead, DetailMembersNeverRefuseADocument) {
  // The first entry gives each detail member a value of the wrong kind; the second uses the
  // positional form, with null for summary, image and date.
  auto feed = read_json_feed(
      json_feed_head + R"({"id":"1","url":"u","tags":5,"authors":"x","author":[1],"content_html":1,)"
                       R"("content_text":null,"banner_image":{"a":[]}},["2","u2","t",null,null,null]]})");
  ASSERT_TRUE(feed) << feed.error().report();
  ASSERT_EQ(feed->items.size(), 2u);
  EXPECT_TRUE(feed->items[0].details.tags.empty());
  EXPECT_EQ(feed->items[0].details.author, "");
  // With content_html a number and content_text null there is no text to build a title from, so
  // the URL is used.
  EXPECT_EQ(feed->items[0].title, "u");
  EXPECT_EQ(feed->items[1].title, "t");
  // The detail members have no positions of their own: a seventh element is refused at its first
  // byte, column 97, just as read_feed refuses surplus elements.
  auto seven = read_json_feed(json_feed_head + R"(["2","u2","t",null,null,null,"x"]]})");
  ASSERT_FALSE(seven);
  EXPECT_EQ(seven.error().report(), R"(Error("trailing characters", line: 1, column: 97))");
}

}  // namespace

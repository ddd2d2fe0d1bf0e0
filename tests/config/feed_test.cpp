// Reading JSON Feed documents into FeedData: which documents are accepted,
// what they hold, and the exact report of those that are not.
#include "config/feed.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A small valid document; cases edit it with plain text replacement.
const std::string entry =
    R"j({"id":"urn:1","url":"https://example.org/read/1","title":"Chapter 1","summary":"Out now","image":"https://example.org/1.png","date_published":"2023-04-05T06:07:08+00:00"})j";
// Ends with the comma after the author object, so a test can append its own items member and close
// the braces. At 151 bytes it sets the base of most expected columns below: the items key and its
// colon take 8 more, which is why a wrong value for items is reported at column 159.
const std::string head =
    R"j({"version":"https://jsonfeed.org/version/1.1","title":"Series","home_page_url":"https://example.org/","description":"Releases","author":{"name":"qiv"},)j";
// Adds up to 332 bytes: 151 for head, 9 for the items key with its colon and bracket, 170 for
// entry and 2 to close. A change to the length of entry or head shifts the columns expected of the
// rejected documents.
const std::string document = head + R"j("items":[)j" + entry + "]}";

// Only the first occurrence is replaced, so the searched text has to be specific enough to hit the
// intended member. In document, the feed's own title comes before the entry's.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  // A pattern that is not found fails the test here; otherwise the case would go on with an
  // unedited, valid document and hide a typing slip in the test itself.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Folds success and failure into one string, so a document that is accepted by mistake shows up as
// "OK" against the expected report.
std::string outcome(const std::string& text) {
  auto feed = read_feed(text);
  return feed ? "OK" : feed.error().report();
}

TEST(FeedRead, CanonicalDocumentHoldsEveryMember) {
  auto feed = read_feed(document);
  ASSERT_TRUE(feed) << feed.error().report();
  EXPECT_EQ(feed->version, "https://jsonfeed.org/version/1.1");
  EXPECT_EQ(feed->title, "Series");
  EXPECT_EQ(feed->home_page_url, "https://example.org/");
  EXPECT_EQ(feed->description, "Releases");
  EXPECT_EQ(feed->author.name, "qiv");
  // A fatal check, because the next line indexes the list and must not run on an empty one.
  ASSERT_EQ(feed->items.size(), 1u);
  const FeedEntry& item = feed->items[0];
  EXPECT_EQ(item.id, "urn:1");
  EXPECT_EQ(item.url, "https://example.org/read/1");
  EXPECT_EQ(item.title, "Chapter 1");
  EXPECT_EQ(item.summary, "Out now");
  EXPECT_EQ(item.image, "https://example.org/1.png");
  EXPECT_EQ(item.date_published, "2023-04-05T06:07:08+00:00");
}

// Covers three states of image in one list: a URL, no member at all, and an explicit null. The
// last two must both read as an empty optional, and the distinct ids show that the order is kept.
TEST(FeedRead, ItemsKeepDocumentOrderAndImageMayBeNullOrAbsent) {
  const std::string second = replaced(replaced(entry, R"j("image":"https://example.org/1.png",)j", ""), "urn:1", "urn:2");
  const std::string third = replaced(replaced(entry, R"j("https://example.org/1.png")j", "null"), "urn:1", "urn:3");
  auto feed = read_feed(head + R"j("items":[)j" + entry + "," + second + "," + third + "]}");
  ASSERT_TRUE(feed) << feed.error().report();
  ASSERT_EQ(feed->items.size(), 3u);
  EXPECT_EQ(feed->items[0].id, "urn:1");
  EXPECT_EQ(feed->items[1].id, "urn:2");
  EXPECT_EQ(feed->items[2].id, "urn:3");
  EXPECT_TRUE(feed->items[0].image.has_value());
  EXPECT_FALSE(feed->items[1].image.has_value());
  EXPECT_FALSE(feed->items[2].image.has_value());
}

// Both authors and author are present with different names, so the result "n" proves that the
// singular object is the one read. The entry has no image, and its date is no date at all: it is
// kept as plain text without being checked.
TEST(FeedRead, JsonFeedExtrasAreSkippedAtEveryDepth) {
  // The 1.1 members the records do not list, extension members and nested values of any depth.
  const std::string text =
      R"j({"_ext":{"a":[{"b":[[{"c":null}]]}]},"version":"v","authors":[{"name":"x","url":"u"}],"title":"T",)j"
      R"j("home_page_url":"h","description":"d","language":"en","icon":"i","author":{"url":"u","name":"n","avatar":"a"},)j"
      R"j("items":[{"id":"1","content_html":"<p>x</p>","tags":["a",["b",{"c":1.5e3}]],"url":"u","title":"t",)j"
      R"j("summary":"s","attachments":[{"url":"x","size_in_bytes":12}],"date_published":"not a date","_x":{}}]})j";
  auto feed = read_feed(text);
  ASSERT_TRUE(feed) << feed.error().report();
  EXPECT_EQ(feed->author.name, "n");
  ASSERT_EQ(feed->items.size(), 1u);
  EXPECT_EQ(feed->items[0].date_published, "not a date");
}

// Each record may also be an array with its values in declared order. A null image must still fill
// its place, since an entry of five elements is rejected as too short in the cases below.
TEST(FeedRead, PositionalRecords) {
  auto feed = read_feed(R"j(["v","T","h","d",["n"],[["1","u","t","s",null,"p"]]])j");
  ASSERT_TRUE(feed) << feed.error().report();
  EXPECT_EQ(feed->author.name, "n");
  ASSERT_EQ(feed->items.size(), 1u);
  EXPECT_EQ(feed->items[0].summary, "s");
  EXPECT_FALSE(feed->items[0].image.has_value());
}

// The label becomes the test's name, so it may hold only letters, digits and underscores and must
// be unique among the cases.
struct Rejected {
  std::string label;
  std::string text;
  std::string report;
};

class FeedRejected : public testing::TestWithParam<Rejected> {};

// The column depends on the problem. A missing field is reported at the closing brace of its
// object: dropping the 25 bytes of the description member moves that brace from 332 to 307. A
// wrong scalar is reported at its last byte, as with null at 58, and a duplicate at the end of the
// repeated key, at 70.
TEST_P(FeedRejected, ReportsTheFirstProblem) { EXPECT_EQ(outcome(GetParam().text), GetParam().report); }

// The columns are byte offsets within the one-line documents above.
INSTANTIATE_TEST_SUITE_P(
    Documents, FeedRejected,
    testing::Values(
        Rejected{"JsonFeed11WithoutAuthor",
                 replaced(document, R"j("author":{"name":"qiv"},)j", R"j("authors":[{"name":"qiv"}],)j"),
                 R"j(Error("missing field `author`", line: 1, column: 335))j"},
        Rejected{"NoDescription", replaced(document, R"j("description":"Releases",)j", ""),
                 R"j(Error("missing field `description`", line: 1, column: 307))j"},
        Rejected{"NoHomePage", replaced(document, R"j("home_page_url":"https://example.org/",)j", ""),
                 R"j(Error("missing field `home_page_url`", line: 1, column: 293))j"},
        Rejected{"EntryWithoutSummary", replaced(document, R"j("summary":"Out now",)j", ""),
                 R"j(Error("missing field `summary`", line: 1, column: 310))j"},
        Rejected{"FirstAbsentInDeclaredOrder", R"j({"items":[],"author":{"name":"n"}})j",
                 R"j(Error("missing field `version`", line: 1, column: 34))j"},
        Rejected{"IdAsInteger", replaced(document, R"j("urn:1")j", "17"),
                 R"j(Error("invalid type: integer `17`, expected a string", line: 1, column: 168))j"},
        Rejected{"NullTitle", replaced(document, R"j("title":"Series")j", R"j("title":null)j"),
                 R"j(Error("invalid type: null, expected a string", line: 1, column: 58))j"},
        Rejected{"AuthorAsString", replaced(document, R"j({"name":"qiv"})j", R"j("qiv")j"),
                 R"j(Error("invalid type: string \"qiv\", expected struct FeedAuthor", line: 1, column: 141))j"},
        Rejected{"ItemsAsObject", replaced(document, "[" + entry + "]", "{}"),
                 R"j(Error("invalid type: map, expected a sequence", line: 1, column: 159))j"},
        Rejected{"DuplicateTitle", replaced(document, R"j("title":"Series",)j", R"j("title":"Series","title":"Other",)j"),
                 R"j(Error("duplicate field `title`", line: 1, column: 70))j"},
        Rejected{"SecondDocument", document + " {}", R"j(Error("trailing characters", line: 1, column: 334))j"},
        Rejected{"AuthorTooShort", R"j(["v","T","h","d",[],[]])j",
                 R"j(Error("invalid length 0, expected struct FeedAuthor with 1 element", line: 1, column: 19))j"},
        Rejected{"EntryTooShort", R"j(["v","T","h","d",["n"],[["1","u","t","s",null]]])j",
                 R"j(Error("invalid length 5, expected struct FeedEntry with 6 elements", line: 1, column: 46))j"},
        Rejected{"FeedTooLong", R"j(["v","T","h","d",["n"],[],"x"])j",
                 R"j(Error("trailing characters", line: 1, column: 27))j"},
        Rejected{"BadSkippedValue", replaced(document, R"j("version")j", R"j("_x":[1,],"version")j"),
                 R"j(Error("expected value", line: 1, column: 10))j"}),
    [](const testing::TestParamInfo<Rejected>& param) { return param.param.label; });

}  // namespace

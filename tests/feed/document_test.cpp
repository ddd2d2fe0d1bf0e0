// Feeds as publishers write them (FEEDPOSTER_FEED_FORMAT=any): which entry
// links each format yields, titles as plain text, the characters by the XML
// rules, each entry's details, documents that are no feed, and documents
// built to hurt a reader.
#include "feed/document.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "feed/plain_text.h"
#include "files.h"

namespace {

using encoding::Encoding;

constexpr std::string_view feed_url = "https://feeds.example/blog/feed.xml";

// Fixes the feed address so that a test names just the bytes and, where it matters, the content
// type; std::nullopt stands for a response without that header. Tests that need another address or
// texts on request call read_feed_document themselves.
std::expected<ReadFeed, FeedProblem> read_doc(std::string_view bytes,
                                              std::optional<std::string_view> content_type = std::nullopt) {
  return read_feed_document(bytes, content_type, feed_url);
}

// What a reading gives, in one line: the format and the entries' links, or
// the problem.
std::string outcome(const std::expected<ReadFeed, FeedProblem>& read) {
  // A problem has two forms. A document that is no feed is described by its "what" text, while one
  // that fails to parse gives a report with its position, such as Error("XML: malformed
  // attribute", line: 1, column: 13).
  if (!read) {
    return read.error().kind == FeedProblem::Kind::not_a_feed ? "not a feed: " + read.error().what
                                                              : read.error().error.report();
  }
  // The format is printed even when no entry has a link, so "RSS 2.0:" with nothing after it means
  // a feed that was read and yielded no entries, which is a different result from a problem. Each
  // link follows after one space, so an expected string also fixes the number and order of the
  // entries.
  std::string out = read->format + ":";
  for (const auto& entry : read->feed.items) out += " " + entry.url;
  return out;
}

const std::string rss_open =
    R"(<rss version="2.0" xmlns:dc="http://purl.org/dc/elements/1.1/" )"
    R"(xmlns:content="http://purl.org/rss/1.0/modules/content/" xmlns:media="http://search.yahoo.com/mrss/">)";

// The channel argument replaces the default title as a whole, so a caller that passes other
// channel elements must bring its own title if it wants one. "Blog" is the feed title the rows
// below expect when they pass none.
std::string rss(const std::string& items, const std::string& channel = "<title>Blog</title>") {
  return rss_open + "<channel>" + channel + items + "</channel></rss>";
}

// Makes Atom the default namespace and declares no prefix, so an entry that uses media elements
// has to declare media itself.
const std::string atom_open = R"(<feed xmlns="http://www.w3.org/2005/Atom">)";

// The head comes before the entries and, as in rss(), replaces the default title when it is given.
std::string atom(const std::string& entries, const std::string& head = "<title>Blog</title>") {
  return atom_open + head + entries + "</feed>";
}

// A document and the line outcome() must give for it. The suites for links and for documents that
// are no feed share this row type, since outcome() covers both results.
struct Doc {
  // Becomes the last part of the test's name, so it has to be unique within its table and hold
  // only letters, digits and underscores, as GoogleTest requires.
  std::string label;
  std::string bytes;
  std::string expected;
};
// GoogleTest finds this by the argument's type when it prints a parameter. The label stands in for
// the row, which keeps whole documents and raw bytes out of the test output.
void PrintTo(const Doc& row, std::ostream* os) { *os << row.label; }

// A template because each table has its own row type; all it asks of that type is a member named
// label.
template <class T>
std::string label_of(const testing::TestParamInfo<T>& p) {
  return p.param.label;
}

// ---- Links: the newest entry is the first with a web link

class EntryLinks : public testing::TestWithParam<Doc> {};

// One comparison checks the format, the choice of link in each entry, its resolved form and the
// document order, because outcome() puts them all in one string.
TEST_P(EntryLinks, AreTheEntriesWithAWebLinkInDocumentOrder) {
  EXPECT_EQ(outcome(read_doc(GetParam().bytes)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, EntryLinks,
    testing::Values(
        Doc{"RssLink", rss("<item><link>https://x.example/a</link></item>"), "RSS 2.0: https://x.example/a"},
        Doc{"RssLinkSerialized", rss("<item><link>\n  HTTPS://X.Example/a b\n</link></item>"),
            "RSS 2.0: https://x.example/a%20b"},
        Doc{"RssRelativeLinkAgainstTheFeedUrl",
            rss("<item><link>posts/1</link></item><item><link>/2</link></item>"),
            "RSS 2.0: https://feeds.example/blog/posts/1 https://feeds.example/2"},
        Doc{"XmlBaseOfEveryEnclosingElementThenTheFeedUrl",
            R"(<rss version="2.0" xml:base="https://base.example/r/"><channel xml:base="c/">)"
            R"(<item xml:base="i/"><link>x</link></item><item><link xml:base="/l/">y</link></item>)"
            R"(<item xml:base="//other.example/"><link>z</link></item></channel></rss>)",
            "RSS 2.0: https://base.example/r/c/i/x https://base.example/l/y https://other.example/z"},
        Doc{"RelativeXmlBaseAgainstTheFeedUrl",
            R"(<rss version="2.0"><channel xml:base="../site/"><item><link>x</link></item></channel></rss>)",
            "RSS 2.0: https://feeds.example/site/x"},
        Doc{"GuidThatIsAPermalink",
            rss("<item><guid>https://x.example/g1</guid></item>"
                R"(<item><guid isPermaLink="true">https://x.example/g2</guid></item>)"),
            "RSS 2.0: https://x.example/g1 https://x.example/g2"},
        Doc{"GuidNotAPermalinkOrNotHttpIsNoLink",
            rss(R"(<item><guid isPermaLink="false">https://x.example/g</guid></item>)"
                "<item><guid>urn:uuid:1</guid></item><item><guid>g/3</guid></item>"),
            "RSS 2.0:"},
        Doc{"LinkBeforeGuid",
            rss("<item><guid>https://x.example/g</guid><link>https://x.example/l</link></item>"),
            "RSS 2.0: https://x.example/l"},
        Doc{"LinkThatIsNoWebLinkFallsToTheGuid",
            rss("<item><link>mailto:a@x.example</link><guid>https://x.example/g</guid></item>"),
            "RSS 2.0: https://x.example/g"},
        Doc{"EmptyLinkIsNoLink", rss("<item><link/></item><item><link> </link></item>"), "RSS 2.0:"},
        Doc{"EntriesWithoutLinkPassedOver",
            rss("<item><title>a</title></item><item><link>https://x.example/1</link></item>"
                "<item><link>javascript:alert(1)</link></item><item><link>http://x.example/2</link></item>"),
            "RSS 2.0: https://x.example/1 http://x.example/2"},
        Doc{"Rss091",
            R"(<rss version="0.91"><channel><item><link>https://x.example/1</link></item></channel></rss>)",
            "RSS 0.91: https://x.example/1"},
        Doc{"Rss092",
            R"(<rss version="0.92"><channel><item><link>https://x.example/1</link></item></channel></rss>)",
            "RSS 0.92: https://x.example/1"},
        Doc{"Rss10ItemsBesideTheChannel",
            R"(<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" xmlns="http://purl.org/rss/1.0/">)"
            R"(<channel rdf:about="x"><title>T</title></channel><item rdf:about="https://x.example/1">)"
            R"(<link>https://x.example/1</link></item><item><link>2</link></item></rdf:RDF>)",
            "RSS 1.0: https://x.example/1 https://feeds.example/blog/2"},
        Doc{"Rss090",
            R"(<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" )"
            R"(xmlns="http://my.netscape.com/rdf/simple/0.9/"><channel><title>T</title></channel>)"
            R"(<item><link>https://x.example/1</link></item></rdf:RDF>)",
            "RSS 0.90: https://x.example/1"},
        Doc{"AtomAlternateOrNoRel",
            atom(R"(<entry><link rel="alternate" href="https://x.example/1"/></entry>)"
                 R"(<entry><link href="https://x.example/2"/></entry>)"),
            "Atom 1.0: https://x.example/1 https://x.example/2"},
        Doc{"AtomPrefersTextHtml",
            atom(R"(<entry><link rel="self" href="https://x.example/self"/>)"
                 R"(<link href="https://x.example/pdf" type="application/pdf"/>)"
                 R"(<link rel="alternate" type="text/html" href="https://x.example/html"/>)"
                 R"(<link rel="alternate" type="text/html" href="https://x.example/second"/></entry>)"
                 R"(<entry><link href="https://x.example/a" type="application/xhtml+xml"/>)"
                 R"(<link rel="related" href="https://x.example/rel"/></entry>)"),
            "Atom 1.0: https://x.example/html https://x.example/a"},
        Doc{"CommentsAndProcessingInstructionsAreNoElements",
            rss(R"(<item><?link https://x.example/pi?><!-- <link>https://x.example/c</link> -->)"
                R"(<guid isPermaLink="false">https://x.example/g</guid></item>)"
                R"(<item><?link x?><link>https://x.example/2</link></item>)"),
            "RSS 2.0: https://x.example/2"},
        Doc{"AtomWithoutAlternateIsPassedOver",
            atom(
                R"(<entry><link rel="self" href="https://x.example/s"/><link rel="edit" href="e"/></entry>)"),
            "Atom 1.0:"},
        Doc{"AtomXmlBase",
            R"(<feed xmlns="http://www.w3.org/2005/Atom" xml:base="https://base.example/a/">)"
            R"(<entry xml:base="b/"><link href="c"/></entry><entry><link href="../d"/></entry></feed>)",
            "Atom 1.0: https://base.example/a/b/c https://base.example/d"},
        Doc{"AtomPrefixed",
            R"(<a:feed xmlns:a="http://www.w3.org/2005/Atom"><a:entry><a:link href="https://x.example/1"/>)"
            R"(<link href="https://x.example/not-atom"/></a:entry></a:feed>)",
            "Atom 1.0: https://x.example/1"},
        Doc{"Atom03",
            R"(<feed version="0.3" xmlns="http://purl.org/atom/ns#"><entry>)"
            R"(<link rel="alternate" type="text/html" href="https://x.example/1"/></entry></feed>)",
            "Atom 0.3: https://x.example/1"},
        Doc{"JsonFeedAsTheJsonFeedReadingReadsIt",
            R"({"version":"https://jsonfeed.org/version/1.1","title":"T","items":[{"id":"1"},)"
            R"({"id":"2","url":"https://x.example/2"},{"id":"3","url":"relative/3"}]})",
            "JSON Feed 1.1: https://x.example/2 relative/3"},
        Doc{"JsonFeed10", R"({"version":"https://jsonfeed.org/version/1","title":"T","items":[]})",
            "JSON Feed 1.0:"}),
    label_of<Doc>);

// ---- Titles: plain text in every format

struct Titles {
  // Names the test, as in Doc. The other three members are the document and the two titles a
  // reading must give, both as UTF-8 plain text.
  std::string label;
  std::string bytes;
  std::string feed_title;
  std::string entry_title;
};
void PrintTo(const Titles& row, std::ostream* os) { *os << row.label; }

class PlainTitles : public testing::TestWithParam<Titles> {};

// Feed title and entry title go through the same checks, so a row can use different markup in each
// and cover two cases at once.
TEST_P(PlainTitles, OfTheFeedAndItsEntry) {
  auto read = read_doc(GetParam().bytes);
  ASSERT_TRUE(read) << outcome(read);
  EXPECT_EQ(read->feed.title, GetParam().feed_title);
  // Guards the index below and holds each row to one entry. An entry without a web link is passed
  // over by the reading, so a row that forgot its link would stop here instead of reading past the
  // end.
  ASSERT_EQ(read->feed.items.size(), 1u);
  EXPECT_EQ(read->feed.items[0].title, GetParam().entry_title);
}

// Rows about titles add this to keep their entry in the result, since an entry without a link is
// dropped. It is also the expected title in the row that has nothing better to offer.
const std::string link = "<link>https://x.example/1</link>";
const std::string atom_link = R"(<link href="https://x.example/1"/>)";
// 231 characters long, so it does not fit in a title. The row that uses it expects the first 198
// characters, up to "nisi ut", and then U+2026; the next word would end at character 206. The cut
// falls between words and not inside "aliquip".
const std::string long_summary =
    "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore et "
    "dolore magna aliqua. Ut enim ad minim veniam, quis nostrud exercitation ullamco laboris nisi ut aliquip "
    "ex "
    "ea commodo consequat.";

// RSS titles are decoded twice, first as XML and then as HTML: "&amp;mdash;" becomes "&mdash;" and
// then the dash itself. A plain Atom title is decoded once, so "&lt;b&gt; &amp;amp;" ends as "<b>
// &amp;" with its markup kept as text. In XHTML the end of a paragraph separates words, which
// gives "One Two". A missing or blank title falls back to the summary or content and then to the
// link; a description of just "ab" is not taken as a title.
INSTANTIATE_TEST_SUITE_P(
    Documents, PlainTitles,
    testing::Values(
        Titles{"RssCdata", rss("<item><title><![CDATA[Tom & Jerry <b>12</b>]]></title>" + link + "</item>"),
               "Blog", "Tom & Jerry 12"},
        Titles{
            "RssEscapedHtml",
            rss("<item><title>&lt;b&gt;Bold&lt;/b&gt; &amp;mdash; &amp;amp; end</title>" + link + "</item>",
                "<title>My &amp;eacute; &lt;i&gt;Blog&lt;/i&gt;</title>"),
            "My \xC3\xA9 Blog", "Bold \xE2\x80\x94 & end"},
        Titles{"RssCharacterReferences",
               rss("<item><title>Caf&#xE9; &#233;&#x1F600;</title>" + link + "</item>"), "Blog",
               "Caf\xC3\xA9 \xC3\xA9\xF0\x9F\x98\x80"},
        Titles{"RssHtmlEntityWithoutDeclaration",
               rss("<item><title>A&nbsp;B&hellip;</title>" + link + "</item>"), "Blog", "A B\xE2\x80\xA6"},
        Titles{"WhiteSpaceRunsOneSpace",
               rss("<item><title>\n   Chapter \t 12\r\n </title>" + link + "</item>",
                   "<title> My\n Blog </title>"),
               "My Blog", "Chapter 12"},
        Titles{"AtomTextKeepsMarkupAsText",
               atom("<entry><title>&lt;b&gt; &amp;amp;</title>" + atom_link + "</entry>"), "Blog",
               "<b> &amp;"},
        Titles{"AtomHtml",
               atom(R"(<entry><title type="html">&lt;em&gt;A&lt;/em&gt; &amp;amp; B</title>)" + atom_link +
                        "</entry>",
                    R"(<title type="html"><![CDATA[<b>Feed</b> &copy; me]]></title>)"),
               "Feed \xC2\xA9 me", "A & B"},
        Titles{"AtomXhtml",
               atom(R"(<entry><title type="xhtml"><div xmlns="http://www.w3.org/1999/xhtml"><p>One</p>)"
                    R"(<p>Two <b>three</b> <i>four</i></p>&amp;</div></title>)" +
                    atom_link + "</entry>"),
               "Blog", "One Two three four &"},
        Titles{"Atom03EscapedHtml",
               R"(<feed version="0.3" xmlns="http://purl.org/atom/ns#"><title>T</title><entry>)"
               R"(<title type="text/html" mode="escaped">&lt;b&gt;x&lt;/b&gt;</title>)" +
                   atom_link + "</entry></feed>",
               "T", "x"},
        Titles{"NoTitleTakesTheSummaryCutAtAWord",
               rss("<item><description>&lt;p&gt;" + long_summary + "&lt;/p&gt;</description>" + link +
                   "</item>"),
               "Blog",
               "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut "
               "labore et "
               "dolore magna aliqua. Ut enim ad minim veniam, quis nostrud exercitation ullamco laboris nisi "
               "ut\xE2\x80"
               "\xA6"},
        Titles{"EmptyTitleTakesTheContent",
               rss("<item><title> </title><content:encoded><![CDATA[<p>Out now</p>]]></content:encoded>" +
                   link + "</item>"),
               "Blog", "Out now"},
        Titles{"AtomNoTitleTakesTheSummary",
               atom("<entry><summary>Short one</summary>" + atom_link + "</entry>"), "Blog", "Short one"},
        Titles{"NoTitleAndNoTextTakesTheLink",
               rss("<item><title/>" + link + "<description>ab</description></item>"), "Blog",
               "https://x.example/1"}),
    label_of<Titles>);

// What the reading looks for in the whole document before its tree is built
// (a character reference to no character, xml:base, XHTML) is found wherever
// it stands, after any number of the bytes the search goes by.
TEST(DocumentMarks, FoundAnywhere) {
  // Zero puts the mark directly after the tag, one puts a single look-alike character in front of
  // it, and forty put a long run there. The search has to get past each run without losing the
  // real mark behind it.
  for (const std::size_t count : {0u, 1u, 40u}) {
    // Both runs are made of characters that occur in the marks themselves: "x" begins xml:base,
    // and "#" is part of a character reference.
    const std::string marks(count, 'x'), hashes(count, '#');
    auto surrogate =
        read_doc(rss("<item><title>" + hashes + "&#xD800;" + marks + "</title>" + link + "</item>"));
    ASSERT_TRUE(surrogate) << outcome(surrogate);
    // The reference to U+D800 yields three replacement characters, not one. A surrogate written in
    // the UTF-8 pattern would take the three bytes ED A0 80, none of which is valid there, and
    // each is replaced separately. The hashes before it and the letters after it must come through
    // unchanged.
    EXPECT_EQ(surrogate->feed.items[0].title, hashes + "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" + marks);
    EXPECT_EQ(outcome(read_doc(
                  R"(<rss version="2.0"><channel><title>)" + marks +
                  R"(</title><item xml:base="https://b.example/d/"><link>x</link></item></channel></rss>)")),
              "RSS 2.0: https://b.example/d/x");
    // The space between the two inline elements is text of its own and has to survive, so that the
    // title reads "one two" and not "onetwo".
    auto xhtml = read_doc(atom(R"(<entry><title type="xhtml"><div xmlns="http://www.w3.org/1999/xhtml">)" +
                               marks + "<b>one</b> <i>two</i></div></title>" + atom_link + "</entry>"));
    ASSERT_TRUE(xhtml) << outcome(xhtml);
    EXPECT_EQ(xhtml->feed.items[0].title, marks + "one two");
  }
}

// Namespaces declared below the root count for the elements inside, even
// where the root declares the same prefix.
TEST(DocumentMarks, DeclarationsBelowTheRoot) {
  // The prefix m means three different things to the items: the first binds it anew to another
  // namespace, the second sees the root's binding again, and the third does not use it but
  // declares t for the media namespace. Elements must be matched by namespace and not by prefix.
  auto read = read_doc(
      R"(<rss version="2.0" xmlns:m="http://search.yahoo.com/mrss/"><channel>)"
      R"(<item xmlns:m="urn:other"><link>https://x.example/1</link><m:thumbnail url="https://x.example/1.png"/></item>)"
      R"(<item><link>https://x.example/2</link><m:thumbnail url="https://x.example/2.png"/></item>)"
      R"(<item><link>https://x.example/3</link><t:thumbnail xmlns:t="http://search.yahoo.com/mrss/" )"
      R"(url="https://x.example/3.png"/></item></channel></rss>)");
  ASSERT_TRUE(read) << outcome(read);
  ASSERT_EQ(read->feed.items.size(), 3u);
  // The first item's thumbnail belongs to "urn:other", so it is no media element and the entry has
  // no image, even though its prefix and local name look right.
  EXPECT_EQ(read->feed.items[0].details.image, std::nullopt);
  EXPECT_EQ(read->feed.items[1].details.image, "https://x.example/2.png");
  EXPECT_EQ(read->feed.items[2].details.image, "https://x.example/3.png");
}

// ---- Characters: byte order mark, then the header's charset, then the declaration, else UTF-8

std::string utf16(std::u16string_view text, bool little_endian, bool bom) {
  // The byte order mark is added as an ordinary code unit in front of the text, so the loop below
  // writes it in the chosen order: FF FE for little endian, FE FF for big endian.
  std::u16string all = bom ? std::u16string(u"\uFEFF") : std::u16string();
  all += text;
  std::string out;
  for (const char16_t unit : all) {
    // The bytes are taken by shifting and masking, not by copying memory, so the result does not
    // depend on the byte order of the machine. U+00E9 gives high 00 and low E9, written as E9 00
    // in little endian.
    const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
    out += little_endian ? low : high;
    out += little_endian ? high : low;
  }
  return out;
}

// One document together with the header it arrived with. The expected charset and title are
// separate members because both the decision and the decoded text are checked.
struct Chars {
  std::string label;
  std::string bytes;
  // std::nullopt means that no header was sent, which leaves the decision to the bytes themselves.
  std::optional<std::string> content_type;
  // The name the reading reports, in lower case whatever the spelling in the header or
  // declaration: "KOI8-R" is expected back as "koi8-r" and "UTF-16" as "utf-16le".
  std::string charset;
  std::string title;
};
void PrintTo(const Chars& row, std::ostream* os) { *os << row.label; }

class Characters : public testing::TestWithParam<Chars> {};

TEST_P(Characters, AreDecodedByTheXmlRules) {
  const Chars& c = GetParam();
  auto read = read_doc(c.bytes, c.content_type);
  ASSERT_TRUE(read) << outcome(read);
  // Checked besides the title because the title alone can hide a wrong choice: for plain ASCII
  // text, UTF-8 and windows-1251 decode to the same characters.
  EXPECT_EQ(read->charset, c.charset);
  EXPECT_EQ(read->feed.title, c.title);
}

// The declaration goes in front of everything, since XML recognises one only at the very start of
// a document. The channel has no items, which is still a feed that reads.
std::string titled(const std::string& declaration, const std::string& title) {
  return declaration + R"(<rss version="2.0"><channel><title>)" + title + "</title></channel></rss>";
}
// The same six letters in two encodings: one byte a letter here, two bytes a letter in the UTF-8
// form below. Bytes of the one read as the other give a different title, so a wrong decision
// shows.
const std::string privet_1251 = "\xCF\xF0\xE8\xE2\xE5\xF2";
const std::string privet_utf8 = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";

// The rows set the sources against each other: a byte order mark beats both header and
// declaration, a header beats the declaration, and an unknown label is passed over in favour of
// the next source. A declaration that can be read as single bytes cannot be UTF-16, so that claim
// is dropped for UTF-8. ISO-8859-1 is read as windows-1252, where 93 and 94 are curly quotes. The
// literal with the malformed byte is split because "\xFFb" would be taken as one longer hex
// escape.
INSTANTIATE_TEST_SUITE_P(
    Documents, Characters,
    testing::Values(
        Chars{"Utf8ByDefault", titled("", privet_utf8), std::nullopt, "utf-8", privet_utf8},
        Chars{"Utf8Bom",
              "\xEF\xBB\xBF" + titled(R"(<?xml version="1.0" encoding="windows-1251"?>)", privet_utf8),
              "text/xml; charset=windows-1251", "utf-8", privet_utf8},
        Chars{"Utf16LeBom", utf16(u"<rss><channel><title>\u00E9\u65E5</title></channel></rss>", true, true),
              "application/rss+xml; charset=utf-8", "utf-16le", "\xC3\xA9\xE6\x97\xA5"},
        Chars{"Utf16BeBom", utf16(u"<rss><channel><title>\u00E9</title></channel></rss>", false, true),
              std::nullopt, "utf-16be", "\xC3\xA9"},
        Chars{"Utf16LeWithoutBom",
              utf16(u"<?xml version=\"1.0\" "
                    u"encoding=\"UTF-16\"?><rss><channel><title>\u00E9</title></channel></rss>",
                    true, false),
              std::nullopt, "utf-16le", "\xC3\xA9"},
        Chars{"HeaderCharset", titled("", privet_1251), "application/rss+xml; charset=windows-1251",
              "windows-1251", privet_utf8},
        Chars{"Declaration", titled(R"(<?xml version="1.0" encoding="windows-1251"?>)", privet_1251),
              "application/xml", "windows-1251", privet_utf8},
        Chars{"DeclarationInSingleQuotes",
              titled("<?xml version='1.0' encoding = 'KOI8-R' ?>", "\xF0\xD2\xC9"), std::nullopt, "koi8-r",
              "\xD0\x9F\xD1\x80\xD0\xB8"},
        Chars{"HeaderBeforeDeclaration",
              titled(R"(<?xml version="1.0" encoding="windows-1251"?>)", privet_utf8),
              "text/xml; charset=\"UTF-8\"", "utf-8", privet_utf8},
        Chars{"Latin1IsWindows1252",
              titled(R"(<?xml version="1.0" encoding="ISO-8859-1"?>)", "\x93x\x94 \xE9"), std::nullopt,
              "windows-1252", "\xE2\x80\x9Cx\xE2\x80\x9D \xC3\xA9"},
        Chars{"ShiftJis", titled(R"(<?xml version="1.0" encoding="Shift_JIS"?>)", "\x93\xFA\x96\x7B"),
              std::nullopt, "shift_jis", "\xE6\x97\xA5\xE6\x9C\xAC"},
        Chars{"UnknownLabelsPassedOver", titled(R"(<?xml version="1.0" encoding="x-bogus"?>)", privet_utf8),
              "text/xml; charset=bogus", "utf-8", privet_utf8},
        Chars{"DeclaredUtf16InAsciiBytesIsUtf8",
              titled(R"(<?xml version="1.0" encoding="utf-16"?>)", privet_utf8), std::nullopt, "utf-8",
              privet_utf8},
        Chars{"MalformedBytesReplaced",
              titled("",
                     "a\xFF"
                     "b"),
              std::nullopt, "utf-8",
              "a\xEF\xBF\xBD"
              "b"},
        Chars{"JsonByTheHeader",
              "{\"version\":\"https://jsonfeed.org/version/1.1\",\"title\":\"" + privet_1251 +
                  "\",\"items\":[]}",
              "application/feed+json; charset=windows-1251", "windows-1251", privet_utf8}),
    label_of<Chars>);

// ---- Details: what each format offers a post beyond title and link

struct Details {
  std::string label;
  std::string bytes;
  // Compared as a whole list, so order matters, and a blank or unusable category must leave no
  // empty string behind.
  std::vector<std::string> tags;
  std::string author;
  // Plain text with the markup removed and entities decoded; empty when the entry offers neither a
  // summary nor a content.
  std::string content;
  // An absolute web address after resolving, or std::nullopt when the entry has no image or names
  // one that is not on the web, such as a data: address.
  std::optional<std::string> image;
};
void PrintTo(const Details& row, std::ostream* os) { *os << row.label; }

class EntryDetailsOf : public testing::TestWithParam<Details> {};

TEST_P(EntryDetailsOf, EveryFormat) {
  const Details& d = GetParam();
  auto read = read_doc(d.bytes);
  ASSERT_TRUE(read) << outcome(read);
  // Guards the reference to the first entry below. Further entries would go unchecked, so each row
  // keeps to one.
  ASSERT_FALSE(read->feed.items.empty());
  const EntryDetails& details = read->feed.items[0].details;
  EXPECT_EQ(details.tags, d.tags);
  EXPECT_EQ(details.author, d.author);
  EXPECT_EQ(details.content, d.content);
  EXPECT_EQ(details.image, d.image);
  // RSS and Atom have no image member of their own; JSON Feed's stays as written.
  if (!read->format.starts_with("JSON")) {
    // For RSS and Atom the entry's own image member has to agree with the detail, so readers of
    // either see the same address. The JSON Feed row is left out: its detail is resolved against
    // the feed address, which the member need not be.
    EXPECT_EQ(read->feed.items[0].image, details.image);
  }
}

// Where an entry offers several sources, the rows fix which one wins. In the first, the name in
// brackets after the mail address beats dc:creator, the description beats content:encoded, and the
// image enclosure beats both the audio one and the thumbnail. An empty category and a JSON tag
// that is a number are skipped, and so is a JSON author without a name. An Atom category gives its
// term and only lacking that its label. The feed's author serves an entry that names none.
INSTANTIATE_TEST_SUITE_P(
    Documents, EntryDetailsOf,
    testing::Values(
        Details{
            "Rss",
            rss("<item>" + link +
                "<category>News</category><category> Big \n Deal </category><category/>"
                "<author>ann@x.example (Ann Author)</author><dc:creator>Dee</dc:creator>"
                "<description>&lt;p&gt;Hello &amp;amp; &lt;b&gt;bye&lt;/b&gt;&lt;/p&gt;</description>"
                "<content:encoded><![CDATA[<p>Full</p>]]></content:encoded>"
                R"(<enclosure url="https://x.example/a.mp3" type="audio/mpeg"/>)"
                R"(<enclosure url="/pic.jpg" type="image/jpeg"/><media:thumbnail url="https://x.example/t.png"/>)"
                "</item>"),
            {"News", "Big Deal"},
            "Ann Author",
            "Hello & bye",
            "https://feeds.example/pic.jpg"},
        Details{"RssCreatorContentAndMediaThumbnail",
                rss("<item>" + link +
                    "<dc:creator> Dee </dc:creator><dc:subject>S</dc:subject>"
                    "<content:encoded><![CDATA[<p>Full <i>text</i></p>]]></content:encoded>"
                    R"(<media:content url="https://x.example/v.mp4" medium="video"/>)"
                    R"(<media:group><media:thumbnail url="thumb.png"/></media:group></item>)"),
                {"S"},
                "Dee",
                "Full text",
                "https://feeds.example/blog/thumb.png"},
        Details{"RssFeedAuthorAndMediaContentImage",
                rss("<item>" + link +
                        R"(<media:content url="https://x.example/i.webp" type="image/webp"/></item>)",
                    "<title>B</title><dc:creator>Channel Author</dc:creator>"),
                {},
                "Channel Author",
                "",
                "https://x.example/i.webp"},
        Details{
            "ImageThatIsNoWebUrlIsNone",
            rss("<item>" + link + R"(<enclosure url="data:image/png;base64,AA" type="image/png"/></item>)"),
            {},
            "",
            "",
            std::nullopt},
        Details{
            "Atom",
            atom(
                R"(<entry><link href="https://x.example/1"/><link rel="enclosure" type="image/png" href="i.png"/>)"
                R"(<category term="t1" label="Tag One"/><category label="Only label"/><author><name>Bob</name>)"
                R"(</author><summary type="html">&lt;p&gt;Sum&lt;/p&gt;</summary><content>Full</content></entry>)"),
            {"t1", "Only label"},
            "Bob",
            "Sum",
            "https://feeds.example/blog/i.png"},
        Details{
            "AtomFeedAuthorContentAndMediaGroup",
            atom(
                R"(<entry xmlns:media="http://search.yahoo.com/mrss/"><link href="https://x.example/1"/>)"
                R"(<content type="xhtml"><div xmlns="http://www.w3.org/1999/xhtml"><p>A</p><p>B</p></div></content>)"
                R"(<media:group><media:thumbnail url="https://i.example/hq.jpg"/></media:group></entry>)",
                "<title>T</title><author><name>Feed Person</name></author>"),
            {},
            "Feed Person",
            "A B",
            "https://i.example/hq.jpg"},
        Details{
            "JsonFeed",
            R"({"version":"https://jsonfeed.org/version/1.1","title":"T","authors":[{"name":"Feed"}],"items":[)"
            R"({"id":"1","url":"https://x.example/1","tags":["a",2,"b"],"authors":[{"url":"u"},{"name":"Ann"}],)"
            R"("content_html":"<p>Hi &amp; bye</p>","banner_image":"/b.png"}]})",
            {"a", "b"},
            "Ann",
            "Hi & bye",
            "https://feeds.example/b.png"}),
    label_of<Details>);

// ---- Texts read on request: what the filters and the post history read at
// once, the rest when asked for, and then the same as a reading of them all

std::string tags_of(const FeedEntry& e) {
  // Every tag gets its own "|#" mark, so two tags never look like one longer tag, and an entry
  // without tags adds nothing at all.
  std::string out;
  for (const auto& tag : e.details.tags) out += "|#" + tag;
  return out;
}

// Every member and detail of an entry, in one line.
std::string whole(const FeedEntry& e) {
  // Joins nine members in a fixed order that the literal in the test below spells out, so a member
  // added or moved here has to be changed there too. A missing image prints as "-", which tells it
  // apart from an image that is an empty string.
  std::string out = e.id + "|" + e.url + "|" + e.title + "|" + e.summary + "|" + e.image.value_or("-") + "|" +
                    e.date_published + "|" + e.details.author + "|" + e.details.content + "|" +
                    e.details.image.value_or("-");
  return out + tags_of(e);
}

// The title an entry without one of its own takes.
std::string fallback_of(const FeedEntry& e) { return feed::fallback_title(e.details.content, e.url); }

// Reads each document twice, once in full and once with texts on request, and compares the entries
// before and after they are completed. The full reading serves as the expected value, so the
// documents need no table of results.
TEST(EntryTextsOnRequest, AreTheFullReadingsOnceCompleted) {
  // One document for each of RSS 2.0, RSS 1.0, Atom and JSON Feed. The RSS and Atom ones hold both
  // an entry with its own title and one without, because the two kinds are treated differently
  // when texts are read on request.
  const std::string documents[] = {
      rss("<item>" + link +
              "<title>T &amp;amp; U</title><guid>g1</guid><pubDate>d1</pubDate><category>C</category>"
              "<author>ann@x.example (Ann)</author><description>&lt;p&gt;Hi&lt;/p&gt;</description>"
              R"(<enclosure url="/p.jpg" type="image/jpeg"/></item>)"
              R"(<item><link>https://x.example/2</link><content:encoded><![CDATA[<p>No title</p>]]></content:encoded>)"
              R"(<media:thumbnail url="t.png"/></item>)",
          "<title>B</title><dc:creator>Chan</dc:creator>"),
      R"(<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" xmlns="http://purl.org/rss/1.0/">)"
      R"(<channel><title>T</title></channel><item><link>1</link><title>One</title><description>D</description>)"
      R"(</item></rdf:RDF>)",
      R"(<feed xmlns="http://www.w3.org/2005/Atom" xml:base="https://b.example/f/"><title>F</title>)"
      R"(<author><name>Feed</name></author><entry><link href="e1"/><title type="html">&lt;b&gt;E&lt;/b&gt;</title>)"
      R"(<category term="t"/><summary>S</summary><link rel="enclosure" type="image/png" href="i.png"/></entry>)"
      R"(<entry><link href="e2"/><content type="xhtml"><div xmlns="http://www.w3.org/1999/xhtml"><p>Only)"
      R"( content</p></div></content></entry></feed>)",
      R"({"version":"https://jsonfeed.org/version/1.1","title":"T","items":[{"id":"1","url":"https://x.example/1",)"
      R"("title":"J","content_html":"<p>Body</p>","tags":["a"]}]})"};
  for (const std::string& document : documents) {
    auto all = read_doc(document);
    // The document is an element of the array, so its bytes outlive the reading and are still
    // there when complete() is called further down.
    auto on_request = read_feed_document(document, std::nullopt, feed_url, EntryTexts::on_request);
    ASSERT_TRUE(all) << outcome(all);
    ASSERT_TRUE(on_request) << outcome(on_request);
    // An assertion and not an expectation, because the loop uses one index for the entries of both
    // readings.
    ASSERT_EQ(on_request->feed.items.size(), all->feed.items.size());
    EXPECT_EQ(on_request->feed.title, all->feed.title);
    EXPECT_EQ(on_request->feed.author.name, all->feed.author.name);
    for (std::size_t i = 0; i < all->feed.items.size(); ++i) {
      // Not const, since complete() below fills in this very entry. Its state before and after
      // that call is what the loop compares.
      FeedEntry& entry = on_request->feed.items[i];
      const FeedEntry& full = all->feed.items[i];
      // At once: url, title and tags; an entry without a title of its own is
      // read whole.
      EXPECT_EQ(entry.url, full.url);
      EXPECT_EQ(entry.title, full.title);
      EXPECT_EQ(entry.details.tags, full.details.tags);
      // The rest: at once for JSON Feed and where the title came from it,
      // else when asked for.
      const bool own_title = !full.title.empty() && full.title != fallback_of(full);
      // A full title that equals the fallback shows that the entry had none of its own. The second
      // RSS item is such a case: "No title" comes from its content, so that content had to be read
      // at once and nothing may be missing. JSON Feed leaves nothing pending, so its entries are
      // whole as well.
      if (on_request->pending.empty() || !own_title) {
        EXPECT_EQ(whole(entry), whole(full));
      } else {
        // The members of whole() in order, with the unread ones empty: no id, then the link and
        // title, no summary, "-" for the image, no date, author or content, and "-" for the
        // detail's image. The tags follow, since they are read at once.
        EXPECT_EQ(whole(entry), "|" + full.url + "|" + full.title + "||-||||-" + tags_of(full));
      }
      // The index is the entry's place in feed.items. The call is made for entries that are
      // already whole too, so it has to leave those unchanged for the next check to pass.
      on_request->pending.complete(i, entry);
      EXPECT_EQ(whole(entry), whole(full)) << document;
    }
  }
}

// ---- Documents that are no feed, and documents that do not read

class NotFeeds : public testing::TestWithParam<Doc> {};

// The same comparison as for links, but here the expected line is a description or an error
// report. A document accepted as a feed would print its format and fail.
TEST_P(NotFeeds, AreReportedForWhatTheyAre) {
  EXPECT_EQ(outcome(read_doc(GetParam().bytes)), GetParam().expected);
}

// Two kinds of refusal are kept apart. A document that is sound or plainly something else is named
// for what it is, while one that breaks off or is malformed gives a position. In "<rss
// version=2.0>" column 13 is the equals sign, before the missing quote, and in the mismatched tag
// it is the slash of "</chanel>". JSON Feed without a title is reported at column 57, its closing
// brace. Broken JSON is an error even where no version says that it is a feed.
INSTANTIATE_TEST_SUITE_P(
    Documents, NotFeeds,
    testing::Values(
        Doc{"HtmlPage", "\n<!DOCTYPE html>\n<html lang=en><head><title>Blog</title><body><p>Hi<br></body>",
            "not a feed: an HTML document"},
        Doc{"HtmlAfterACommentAndDeclaration", "<?xml version=\"1.0\"?><!-- x --><HTML><body></body></HTML>",
            "not a feed: an HTML document"},
        Doc{"HtmlWithoutHtmlTag", "<head><meta charset=utf-8><title>x</title></head><body><p>a</body>",
            "not a feed: an HTML document"},
        Doc{"XhtmlPage", R"(<html xmlns="http://www.w3.org/1999/xhtml"><body/></html>)",
            "not a feed: an HTML document"},
        Doc{"OtherJson", R"({"data":[1,2,3]})", "not a feed: a JSON document that is not a JSON Feed"},
        Doc{"JsonOfAnotherVersion", R"({"version":"2","title":"T","items":[]})",
            "not a feed: a JSON document that is not a JSON Feed"},
        Doc{"JsonArray", "[1,2]", "not a feed: a JSON document that is not a JSON Feed"},
        Doc{"PlainText", "hello", "not a feed: a document that is neither JSON nor XML"},
        Doc{"Empty", " \r\n", "not a feed: an empty document"},
        Doc{"OtherXml", "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"/>",
            "not a feed: an XML document whose root element is <svg>"},
        Doc{"FeedOfAnotherNamespace", R"(<feed xmlns="urn:other"/>)",
            "not a feed: an XML document whose root element is <feed>"},
        Doc{"RssWithoutChannel", R"(<rss version="2.0"><item/></rss>)",
            "not a feed: an RSS document without a channel"},
        Doc{"RdfWithoutChannel", R"(<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"/>)",
            "not a feed: an RDF document that is not an RSS feed"},
        Doc{"XmlUnclosed", "<rss version=\"2.0\">\n<channel>\n<title>T</title>\n",
            R"(Error("XML: an end tag that does not match its start tag, or an element not closed", line: 3, column: 16))"},
        Doc{"XmlMismatchedTag", "<rss>\n  <channel></chanel>\n</rss>",
            R"(Error("XML: an end tag that does not match its start tag, or an element not closed", line: 2, column: 13))"},
        Doc{"XmlBadAttribute", "<rss version=2.0><channel/></rss>",
            R"(Error("XML: malformed attribute", line: 1, column: 13))"},
        Doc{"JsonFeedThatDoesNotRead", R"({"version":"https://jsonfeed.org/version/1.1","items":[]})",
            R"(Error("missing field `title`", line: 1, column: 57))"},
        Doc{"JsonFeedMalformed", R"({"version":"https://jsonfeed.org/version/1.1","title":"T","items":[}")",
            R"(Error("expected value", line: 1, column: 68))"},
        Doc{"JsonMalformedWithoutVersion", R"({"a":[1,}")",
            R"(Error("expected value", line: 1, column: 9))"}),
    label_of<Doc>);

// ---- Documents built to hurt a reader

// The billion laughs: entities that expand to each other. No entity of a
// document type declaration is expanded, so the reference stays as text.
TEST(HostileDocuments, EntityBombExpandsNothing) {
  std::string entities = R"(<!ENTITY lol0 "lol">)";
  // Each level refers ten times to the level below, so lol1 would stand for ten copies of "lol"
  // and lol9 for 10 to the 9th, about three billion characters. The declarations themselves stay
  // small: ten of them, nine with ten references each.
  for (int i = 1; i <= 9; ++i) {
    entities += "<!ENTITY lol" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) entities += "&lol" + std::to_string(i - 1) + ";";
    entities += "\">";
  }
  // The declarations go into the document type between the XML declaration and the root, and the
  // feed after them is an ordinary one. References stand in both the channel title and the item
  // title, as each is read separately.
  auto read = read_doc("<?xml version=\"1.0\"?><!DOCTYPE rss [" + entities + "]>" +
                       rss("<item><title>&lol9;</title>" + link + "</item>", "<title>&lol9;&lol1;</title>"));
  ASSERT_TRUE(read) << outcome(read);
  // Two references side by side must both stay, the deepest as well as the one that would expand
  // to just thirty characters. There is no size limit below which an entity is expanded.
  EXPECT_EQ(read->feed.title, "&lol9;&lol1;");
  EXPECT_EQ(read->feed.items[0].title, "&lol9;");
}

// External entities, general and parameter, name a file and a URL: neither is
// read, and the references stay as text.
TEST(HostileDocuments, ExternalEntitiesAreNeverRead) {
  // The three entities would be fetched at different moments. The parameter entity is referred to
  // inside the declaration itself, so it would be loaded while that is being read; the two general
  // ones are referred to in the title and the description, so they would be loaded with the text.
  auto read = read_doc(
      R"(<?xml version="1.0"?><!DOCTYPE rss [<!ENTITY xxe SYSTEM "file:///etc/passwd">)"
      R"(<!ENTITY web SYSTEM "http://127.0.0.1:9/x"><!ENTITY % remote SYSTEM "http://127.0.0.1:9/dtd"> %remote;]>)" +
      rss("<item><title>&xxe;</title>" + link + "<description>&web;</description></item>"));
  ASSERT_TRUE(read) << outcome(read);
  EXPECT_EQ(read->feed.items[0].title, "&xxe;");
  // The description takes another path than the title, through the reading of HTML to plain text,
  // and the unknown reference has to survive that too.
  EXPECT_EQ(read->feed.items[0].details.content, "&web;");
}

// Repeats the opening tag, then the inner text, then the closing tag. An empty closing string
// leaves every element open, which the test below uses to get a document that breaks off at full
// depth.
std::string nested(const std::string& open, const std::string& close, const std::string& inner, int depth) {
  std::string out;
  // One allocation for the whole text: "<a>" and "</a>" at a depth of a million come to 7 million
  // bytes. The cast makes the product unsigned and as wide as std::size_t.
  out.reserve((open.size() + close.size()) * static_cast<std::size_t>(depth) + inner.size());
  for (int i = 0; i < depth; ++i) out += open;
  out += inner;
  for (int i = 0; i < depth; ++i) out += close;
  return out;
}

// A million nested elements anywhere: a report or a reading, never a stack
// overflow (no walk of the tree recurses).
TEST(HostileDocuments, AMillionNestedElements) {
  constexpr int depth = 1'000'000;
  // The elements are not escaped, so they become real nodes of the tree and the text lies a
  // million levels down. Reaching "deep" takes a walk of the whole depth.
  auto in_description = read_doc(rss("<item>" + link + "<description>" +
                                     nested("<a>", "</a>", "deep", depth) + "</description></item>"));
  ASSERT_TRUE(in_description) << outcome(in_description);
  EXPECT_EQ(in_description->feed.items[0].summary, "deep");

  // The same depth through the reading of XHTML titles. A million block elements open and close
  // around the text and must add no white space to it.
  auto in_xhtml =
      read_doc(atom(R"(<entry><title type="xhtml">)" + nested("<div>", "</div>", "Deep <b>title</b>", depth) +
                    "</title>" + atom_link + "</entry>"));
  ASSERT_TRUE(in_xhtml) << outcome(in_xhtml);
  EXPECT_EQ(in_xhtml->feed.items[0].title, "Deep title");

  // Here the nesting is the document itself, well formed and no feed. The answer depends on the
  // root's name alone, but the tree is still built and released at full depth.
  EXPECT_EQ(outcome(read_doc(nested("<a>", "</a>", "", depth))),
            "not a feed: an XML document whose root element is <a>");
  // None of the elements is closed, so the error is found at the end of the text. Each "<a>" takes
  // three characters on the single line, and the reported column is one less than the length of
  // the whole text.
  EXPECT_EQ(
      outcome(read_doc(rss_open + nested("<a>", "", "", depth))),
      R"(Error("XML: an end tag that does not match its start tag, or an element not closed", line: 1, column: )" +
          std::to_string(rss_open.size() + 3 * depth - 1) + ")");
  // Conditional sections of a document type declaration, nested as deep.
  auto in_doctype = read_doc("<!DOCTYPE rss [" + nested("<![INCLUDE[", "]]>", "", depth) + "]>" +
                             rss("<item>" + link + "</item>"));
  // The nested sections sit inside the document type, where they have to be passed over up to its
  // real end. Finding that end is what lets the feed behind it read as usual.
  EXPECT_EQ(outcome(in_doctype), "RSS 2.0: https://x.example/1");
}

// A document of more markup than max_xml_markup is refused before its tree is built.
TEST(HostileDocuments, TooMuchMarkupIsAReport) {
  // The text is never closed, so it is malformed as well. The expected message is the one about
  // the number of elements, which shows that the count is checked before the missing end tags are
  // noticed.
  std::string text = rss_open;
  text.reserve(text.size() + 4 * (max_xml_markup + 1));
  // The root counts too: max_xml_markup empty elements inside it make one more than the limit, and
  // the last "<a/>" is the one refused. The expected column is the length of the text in front of
  // that element, the root tag and max_xml_markup - 1 elements of four characters.
  for (std::size_t i = 0; i < max_xml_markup; ++i) text += "<a/>";
  EXPECT_EQ(outcome(read_doc(text)), R"(Error("XML: more than 4000000 elements", line: 1, column: )" +
                                         std::to_string(rss_open.size() + 4 * (max_xml_markup - 1)) + ")");
}

// The RSS feed of examples/rss, read as the README shows it.
TEST(ExampleFeed, ReadsAsRss20) {
  // The path goes up two levels from the test data to reach the examples folder, so moving either
  // folder breaks this test. A change to the example's titles, links or number of items has to be
  // repeated here.
  const auto bytes =
      test_support::slurp(test_support::data_dir() / ".." / ".." / "examples" / "rss" / "releases.rss");
  // Calls the reader directly, because the example belongs to another address than the one
  // read_doc() passes, and with the content type a server would send for RSS.
  auto read =
      read_feed_document(bytes, "application/rss+xml", "https://publisher.example/series/releases.rss");
  ASSERT_TRUE(read) << outcome(read);
  EXPECT_EQ(read->format, "RSS 2.0");
  EXPECT_EQ(read->feed.title, "Example Series");
  ASSERT_EQ(read->feed.items.size(), 2u);
  EXPECT_EQ(read->feed.items[0].title, "Chapter 12 \xE2\x80\x93 The Return");
  EXPECT_EQ(read->feed.items[0].url, "https://publisher.example/series/chapter-12");
  EXPECT_EQ(read->feed.items[0].details.content, "Chapter 12 is out.");
}

// ---- The encoding decision by itself

TEST(DocumentEncoding, ByteOrderMarkThenHeaderThenDeclaration) {
  // Tests the decision without reading a feed, so a row can be a mere fragment that would never
  // parse as a document.
  struct Case {
    std::string bytes;
    std::optional<std::string> content_type;
    Encoding encoding;
    // How many bytes at the start belong to the mark and not to the text: 3 for UTF-8, 2 for
    // either UTF-16 and 0 where the encoding was found in some other way.
    std::size_t bom_length;
  };
  // In order: a mark beats the header, a known header beats the declaration, and a nonsense label
  // falls through to it. A declaration counts only if it is complete and really is one: the
  // attribute of an element, a stylesheet instruction and an unclosed quote all leave UTF-8. The
  // two UTF-16 rows without a mark are told by where the zero bytes fall; they pass a length of 4,
  // since a string made from the literal alone would end at its first zero.
  const Case cases[] = {
      {"\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"koi8-r\"?>", "text/xml; charset=gbk", Encoding::utf_8,
       3},
      {"\xFF\xFE<\0", "text/xml; charset=utf-8", Encoding::utf_16le, 2},
      {"\xFE\xFF\0<", std::nullopt, Encoding::utf_16be, 2},
      {"<?xml version=\"1.0\" encoding=\"koi8-r\"?>", "text/xml; charset=gbk", Encoding::gbk, 0},
      {"<?xml version=\"1.0\" encoding=\"koi8-r\"?>", "text/xml; charset=nonsense", Encoding::koi8_r, 0},
      {"<?xml version=\"1.0\" encoding=\"koi8-r\"?>", "text/xml", Encoding::koi8_r, 0},
      {"<?xml version=\"1.0\"?><x encoding=\"koi8-r\"/>", std::nullopt, Encoding::utf_8, 0},
      {"<?xml-stylesheet encoding=\"koi8-r\"?>", std::nullopt, Encoding::utf_8, 0},
      {"<?xml version=\"1.0\" encoding=\"koi8-r", std::nullopt, Encoding::utf_8, 0},
      {std::string("<\0?\0", 4), std::nullopt, Encoding::utf_16le, 0},
      {std::string("\0<\0?", 4), std::nullopt, Encoding::utf_16be, 0},
      {"{\"version\":1}", "application/json; charset=iso-8859-2", Encoding::iso_8859_2, 0},
  };
  for (const Case& c : cases) {
    // Each row checks both members, since the encoding can be right while the length of the mark
    // is wrong, and the mark would then stay in front of the text.
    const DocumentEncoding found = document_encoding(c.bytes, c.content_type);
    EXPECT_EQ(found.encoding, c.encoding) << c.bytes;
    EXPECT_EQ(found.bom_length, c.bom_length) << c.bytes;
  }
}

}  // namespace

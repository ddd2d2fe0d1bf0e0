#pragma once
// The records of a JSON Feed document, as the feed check reads them. Every
// member is required except an entry's image; other members are skipped.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/error.h"
#include "json/record.h"

struct FeedAuthor {
  std::string name;

  static constexpr std::string_view record_name = "FeedAuthor";
  static constexpr auto fields = std::tuple{json::field("name", &FeedAuthor::name)};
};

// What an entry offers the post beyond the members of the feed record: read
// by the feed formats that carry it, never part of the strict record's
// reading. Every text is plain text (markup removed, entities decoded).
struct EntryDetails {
  std::vector<std::string> tags;     // JSON Feed tags; RSS and Atom categories
  std::string author;                // the entry's author's name, else the feed's; empty: none
  std::string content;               // the entry's text: its summary, else its content; empty: none
  std::optional<std::string> image;  // the entry's picture, an absolute http(s) URL
};

struct FeedEntry {
  std::string id;
  std::string url;
  std::string title;
  std::string summary;
  std::optional<std::string> image;  // absent or null: no image
  std::string date_published;        // kept as text, never interpreted
  EntryDetails details;              // not a member of the record: see EntryDetails

  static constexpr std::string_view record_name = "FeedEntry";
  static constexpr auto fields = std::tuple{
      json::field("id", &FeedEntry::id),       json::field("url", &FeedEntry::url),
      json::field("title", &FeedEntry::title), json::field("summary", &FeedEntry::summary),
      json::field("image", &FeedEntry::image), json::field("date_published", &FeedEntry::date_published)};
};

struct FeedData {
  std::string version;
  std::string title;  // keys the feed's record in the post history
  std::string home_page_url;
  std::string description;
  FeedAuthor author;
  std::vector<FeedEntry> items;  // in document order; the first is the newest

  static constexpr std::string_view record_name = "FeedData";
  static constexpr auto fields = std::tuple{json::field("version", &FeedData::version),
                                            json::field("title", &FeedData::title),
                                            json::field("home_page_url", &FeedData::home_page_url),
                                            json::field("description", &FeedData::description),
                                            json::field("author", &FeedData::author),
                                            json::field("items", &FeedData::items)};
};

#if defined(__cpp_lib_expected)  // not with clang 14 on libstdc++ 12 (the fuzz build)
// Reads a whole feed document (UTF-8 text, byte order mark already removed).
[[nodiscard]] std::expected<FeedData, json::Error> read_feed(std::string_view text);
#endif

// ---- JSON Feed 1.1 (https://www.jsonfeed.org/version/1.1/), read as it is
// written: only the members the format requires are required.

namespace feed {

// Members read for an entry's details only. Each takes its value when it has
// the kind the format gives it and skips any other well-formed value, so that
// no document is refused for them.
struct LooseText {
  std::optional<std::string> value;  // a string
};
struct LooseTexts {
  std::vector<std::string> values;  // the strings of an array
};
struct LooseAuthor {
  std::optional<std::string> name;  // the "name" string of an object
};
struct LooseAuthors {
  std::optional<std::string> name;  // the first name of an array of such objects
};

}  // namespace feed

template <>
struct json::ValueTraits<feed::LooseText> {
  static bool read(json::Reader& r, feed::LooseText& out);
};
template <>
struct json::ValueTraits<feed::LooseTexts> {
  static bool read(json::Reader& r, feed::LooseTexts& out);
};
template <>
struct json::ValueTraits<feed::LooseAuthor> {
  static bool read(json::Reader& r, feed::LooseAuthor& out);
};
template <>
struct json::ValueTraits<feed::LooseAuthors> {
  static bool read(json::Reader& r, feed::LooseAuthors& out);
};

struct JsonFeedAuthor {
  std::optional<std::string> name;

  static constexpr std::string_view record_name = "Author";
  static constexpr auto fields = std::tuple{json::field("name", &JsonFeedAuthor::name)};
};

struct JsonFeedItem {
  std::string id;
  std::optional<std::string> url;
  std::optional<std::string> title;
  std::optional<std::string> summary;
  std::optional<std::string> image;
  std::optional<std::string> date_published;

  static constexpr std::string_view record_name = "Item";
  static constexpr auto fields = std::tuple{json::field("id", &JsonFeedItem::id),
                                            json::field("url", &JsonFeedItem::url),
                                            json::field("title", &JsonFeedItem::title),
                                            json::field("summary", &JsonFeedItem::summary),
                                            json::field("image", &JsonFeedItem::image),
                                            json::field("date_published", &JsonFeedItem::date_published)};
};

// An item as the object form gives it: the members above, then those its
// details come from.
struct JsonFeedItemDetailed {
  std::string id;
  std::optional<std::string> url;
  std::optional<std::string> title;
  std::optional<std::string> summary;
  std::optional<std::string> image;
  std::optional<std::string> date_published;
  // Optional only so that they are not required; null reads as absent.
  std::optional<feed::LooseText> content_text;
  std::optional<feed::LooseText> content_html;
  std::optional<feed::LooseText> banner_image;
  std::optional<feed::LooseTexts> tags;
  std::optional<feed::LooseAuthors> authors;  // JSON Feed 1.1
  std::optional<feed::LooseAuthor> author;    // JSON Feed 1.0

  static constexpr std::string_view record_name = JsonFeedItem::record_name;
  static constexpr auto fields =
      std::tuple{json::field("id", &JsonFeedItemDetailed::id),
                 json::field("url", &JsonFeedItemDetailed::url),
                 json::field("title", &JsonFeedItemDetailed::title),
                 json::field("summary", &JsonFeedItemDetailed::summary),
                 json::field("image", &JsonFeedItemDetailed::image),
                 json::field("date_published", &JsonFeedItemDetailed::date_published),
                 json::field("content_text", &JsonFeedItemDetailed::content_text),
                 json::field("content_html", &JsonFeedItemDetailed::content_html),
                 json::field("banner_image", &JsonFeedItemDetailed::banner_image),
                 json::field("tags", &JsonFeedItemDetailed::tags),
                 json::field("authors", &JsonFeedItemDetailed::authors),
                 json::field("author", &JsonFeedItemDetailed::author)};
};

// An item in either form: an object is read with its details, the
// positional form as the six members of JsonFeedItem (its length stays 6).
struct JsonFeedItemRead {
  JsonFeedItemDetailed item;
};
template <>
struct json::ValueTraits<JsonFeedItemRead> {
  static bool read(json::Reader& r, JsonFeedItemRead& out);
};

struct JsonFeed {
  std::string version;
  std::string title;
  std::optional<std::string> home_page_url;
  std::optional<std::string> description;
  std::optional<JsonFeedAuthor> author;                // JSON Feed 1.0
  std::optional<std::vector<JsonFeedAuthor>> authors;  // JSON Feed 1.1
  std::vector<JsonFeedItemRead> items;

  static constexpr std::string_view record_name = "JsonFeed";
  static constexpr auto fields = std::tuple{json::field("version", &JsonFeed::version),
                                            json::field("title", &JsonFeed::title),
                                            json::field("home_page_url", &JsonFeed::home_page_url),
                                            json::field("description", &JsonFeed::description),
                                            json::field("author", &JsonFeed::author),
                                            json::field("authors", &JsonFeed::authors),
                                            json::field("items", &JsonFeed::items)};
};

// Reads a JSON Feed 1.1 document into the feed check's records: an absent
// text member is empty, the author is `author` or else the first of
// `authors`, and an item without a url (it has nothing to link to) is left
// out, so the first item kept is the newest entry. An item without a title
// (or with only white space) takes the plain text of its summary, else
// content_text, else content_html, cut at a word within 200 characters,
// else its url. Each entry's details are filled; its image is resolved
// against `base_url` (the feed's URL) and kept only as an http(s) URL.
// False with `error` set when the document does not read.
[[nodiscard]] bool read_json_feed_into(std::string_view text, std::string_view base_url, FeedData& feed,
                                       json::Error& error);

#if defined(__cpp_lib_expected)
// read_json_feed_into with no base URL: only absolute images are kept.
[[nodiscard]] std::expected<FeedData, json::Error> read_json_feed(std::string_view text);
[[nodiscard]] std::expected<FeedData, json::Error> read_json_feed(std::string_view text,
                                                                  std::string_view base_url);
#endif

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

// Reads a whole feed document (UTF-8 text, byte order mark already removed).
[[nodiscard]] std::expected<FeedData, json::Error> read_feed(std::string_view text);

// ---- JSON Feed 1.1 (https://www.jsonfeed.org/version/1.1/), read as it is
// written: only the members the format requires are required.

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

struct JsonFeed {
  std::string version;
  std::string title;
  std::optional<std::string> home_page_url;
  std::optional<std::string> description;
  std::optional<JsonFeedAuthor> author;                // JSON Feed 1.0
  std::optional<std::vector<JsonFeedAuthor>> authors;  // JSON Feed 1.1
  std::vector<JsonFeedItem> items;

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
// out, so the first item kept is the newest entry.
[[nodiscard]] std::expected<FeedData, json::Error> read_json_feed(std::string_view text);

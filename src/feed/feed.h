#pragma once
// The records of a JSON Feed document, as the feed check reads them. Every
// member is required except an entry's image; other members are skipped.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/reader.h"
#include "json/record.h"

struct FeedAuthor {
  std::string name;

  static constexpr std::string_view record_name = "FeedAuthor";
  static constexpr auto fields = std::tuple{json::field("name", &FeedAuthor::name)};
};

struct FeedEntry {
  std::string id;
  std::string url;
  std::string title;
  std::string summary;
  std::optional<std::string> image;  // absent or null: no image
  std::string date_published;        // kept as text, never interpreted

  static constexpr std::string_view record_name = "FeedEntry";
  static constexpr auto fields = std::tuple{
      json::field("id", &FeedEntry::id),       json::field("url", &FeedEntry::url),
      json::field("title", &FeedEntry::title), json::field("summary", &FeedEntry::summary),
      json::field("image", &FeedEntry::image), json::field("date_published", &FeedEntry::date_published)};
};

struct FeedData {
  std::string version;
  std::string title;  // keys the feed's record in the previous-post store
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

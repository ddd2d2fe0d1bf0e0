#include "feed/feed.h"

#include "json/reader.h"

std::expected<FeedData, json::Error> read_feed(std::string_view text) { return json::read<FeedData>(text); }

std::expected<FeedData, json::Error> read_json_feed(std::string_view text) {
  auto document = json::read<JsonFeed>(text);
  if (!document) return std::unexpected(std::move(document.error()));
  FeedData feed;
  feed.version = std::move(document->version);
  feed.title = std::move(document->title);
  feed.home_page_url = std::move(document->home_page_url).value_or("");
  feed.description = std::move(document->description).value_or("");
  if (document->author) {
    feed.author.name = std::move(document->author->name).value_or("");
  } else if (document->authors && !document->authors->empty()) {
    feed.author.name = std::move(document->authors->front().name).value_or("");
  }
  feed.items.reserve(document->items.size());
  for (JsonFeedItem& item : document->items) {
    if (!item.url) continue;
    feed.items.push_back(FeedEntry{std::move(item.id),
                                   std::move(*item.url),
                                   std::move(item.title).value_or(""),
                                   std::move(item.summary).value_or(""),
                                   std::move(item.image),
                                   std::move(item.date_published).value_or(""),
                                   {}});
  }
  return feed;
}

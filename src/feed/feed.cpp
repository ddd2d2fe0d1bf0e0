/*
 * Reads JSON Feed text into the feed check's records in two steps. json::read_document first fills
 * a JsonFeed, using the ValueTraits readers here for items and detail members; read_json_feed_into
 * then moves its strings into FeedData, drops items without a url and fills gaps in titles,
 * authors and images. The loose readers share one rule: a value of another kind is skipped and
 * leaves the output empty, and only a failed JSON read returns false. read_feed bypasses all this
 * and reads the strict FeedData record directly.
 */
#include "feed/feed.h"

#include "feed/internal/links.h"
#include "feed/plain_text.h"
#include "json/reader.h"

#if defined(__cpp_lib_expected)
std::expected<FeedData, json::Error> read_feed(std::string_view text) { return json::read<FeedData>(text); }
#endif

// ---- The members read for details only

bool json::ValueTraits<feed::LooseText>::read(json::Reader& r, feed::LooseText& out) {
  // A number here leaves `value` empty but still succeeds, so the optional around a LooseText can
  // be set with nothing in it; users test both.
  if (r.skip_ws() != '"') return r.skip_value();
  return r.read_string(out.value.emplace());
}

bool json::ValueTraits<feed::LooseTexts>::read(json::Reader& r, feed::LooseTexts& out) {
  if (r.skip_ws() != '[') return r.skip_value();
  r.eat();
  for (bool first = true;; first = false) {
    const int c = r.next_element(']', first);
    if (c == ']') break;
    if (c < 0) return false;
    // Elements that are not strings are passed over one by one: ["a", 3, "b"] gives "a" and "b".
    if (c == '"') {
      if (!r.read_string(out.values.emplace_back())) return false;
    } else if (!r.skip_value()) {
      return false;
    }
  }
  return r.end_array();
}

bool json::ValueTraits<feed::LooseAuthor>::read(json::Reader& r, feed::LooseAuthor& out) {
  if (r.skip_ws() != '{') return r.skip_value();
  r.eat();
  for (bool first = true;; first = false) {
    const int c = r.next_element('}', first);
    if (c == '}') break;
    if (c < 0) return false;
    r.eat();
    std::string_view key;
    if (!r.parse_key(key)) return false;
    // `key` is only a view, so it is compared before the reader moves on.
    const bool name = key == "name";
    if (!r.parse_colon()) return false;
    // The first string wins: a null name followed by "Ann" gives "Ann", and a further name is
    // skipped.
    if (name && !out.name && r.skip_ws() == '"') {
      if (!r.read_string(out.name.emplace())) return false;
    } else if (!r.skip_value()) {
      return false;
    }
  }
  return r.end_object();
}

bool json::ValueTraits<feed::LooseAuthors>::read(json::Reader& r, feed::LooseAuthors& out) {
  if (r.skip_ws() != '[') return r.skip_value();
  r.eat();
  for (bool first = true;; first = false) {
    const int c = r.next_element(']', first);
    if (c == ']') break;
    if (c < 0) return false;
    feed::LooseAuthor author;
    if (!json::ValueTraits<feed::LooseAuthor>::read(r, author)) return false;
    // Names "", "Ann", "Bo" give "Ann". The loop still runs to the end of the array, because the
    // reader must stand behind it for the next member.
    if (!out.name && author.name && !author.name->empty()) out.name = std::move(author.name);
  }
  return r.end_array();
}

bool json::ValueTraits<JsonFeedItemRead>::read(json::Reader& r, JsonFeedItemRead& out) {
  if (r.skip_ws() != '[') return json::detail::read_record(r, out.item);
  // Read through the six-field record, because the detailed one has twelve fields and would change
  // the length of the positional form. The detail members stay absent.
  JsonFeedItem positional;
  if (!json::detail::read_record(r, positional)) return false;
  out.item.id = std::move(positional.id);
  out.item.url = std::move(positional.url);
  out.item.title = std::move(positional.title);
  out.item.summary = std::move(positional.summary);
  out.item.image = std::move(positional.image);
  out.item.date_published = std::move(positional.date_published);
  return true;
}

// ---- JSON Feed

namespace {

// The plain text of an item: its summary, else content_text, else the text
// of content_html. The reader's strings are valid UTF-8.
std::string item_text(const JsonFeedItemDetailed& item) {
  // A summary of nothing but white space collapses to empty and falls through to the content, as
  // an empty content_text does to content_html.
  if (item.summary) {
    std::string text = feed::collapse_white_space(*item.summary, true);
    if (!text.empty()) return text;
  }
  if (item.content_text && item.content_text->value) {
    std::string text = feed::collapse_white_space(*item.content_text->value, true);
    if (!text.empty()) return text;
  }
  if (item.content_html && item.content_html->value)
    return feed::html_to_text(*item.content_html->value, true);
  return {};
}

}  // namespace

bool read_json_feed_into(std::string_view text, std::string_view base_url, FeedData& feed,
                         json::Error& error) {
  json::Reader reader(text);
  JsonFeed document;
  // On failure `feed` is left as it was; it is reset only once the whole document has been read.
  if (!json::read_document(reader, document)) {
    error = reader.error();
    return false;
  }
  const auto base = url::parse(base_url);
  feed = FeedData{};
  feed.version = std::move(document.version);
  feed.title = std::move(document.title);
  feed.home_page_url = std::move(document.home_page_url).value_or("");
  feed.description = std::move(document.description).value_or("");
  // An `author` member decides alone: if it has no name the feed's author is empty, and `authors`
  // is not consulted.
  if (document.author) {
    feed.author.name = std::move(document.author->name).value_or("");
  } else if (document.authors && !document.authors->empty()) {
    feed.author.name = std::move(document.authors->front().name).value_or("");
  }
  feed.items.reserve(document.items.size());
  for (JsonFeedItemRead& read : document.items) {
    JsonFeedItemDetailed& item = read.item;
    if (!item.url) continue;
    EntryDetails details;
    if (item.tags) details.tags = std::move(item.tags->values);
    if (item.authors && item.authors->name) {
      details.author = std::move(*item.authors->name);
    } else if (item.author && item.author->name) {
      details.author = std::move(*item.author->name);
    } else {
      // Copied, not moved: later items without an author need it too.
      details.author = feed.author.name;
    }
    // Must come before item.summary is moved into the entry below, and before the title, which may
    // be made from this text.
    details.content = item_text(item);
    const url::Url* image_base = base ? &*base : nullptr;
    if (item.image) details.image = feed::web_link(*item.image, image_base);
    // The banner stands in when the image is absent or gives no web link.
    if (!details.image && item.banner_image && item.banner_image->value)
      details.image = feed::web_link(*item.banner_image->value, image_base);
    std::string title = std::move(item.title).value_or("");
    // The collapsed form serves only for the test; a title that has text is kept with its own
    // white space.
    if (feed::collapse_white_space(title, true).empty())
      title = feed::fallback_title(details.content, *item.url);
    // The entry's own image stays as the document wrote it, while details.image holds the resolved
    // link.
    feed.items.push_back(FeedEntry{std::move(item.id), std::move(*item.url), std::move(title),
                                   std::move(item.summary).value_or(""), std::move(item.image),
                                   std::move(item.date_published).value_or(""), std::move(details)});
  }
  return true;
}

#if defined(__cpp_lib_expected)
std::expected<FeedData, json::Error> read_json_feed(std::string_view text, std::string_view base_url) {
  FeedData feed;
  json::Error error;
  // The error is moved out, and the local `feed` is dropped with the failure.
  if (!read_json_feed_into(text, base_url, feed, error)) return std::unexpected(std::move(error));
  return feed;
}

std::expected<FeedData, json::Error> read_json_feed(std::string_view text) {
  return read_json_feed(text, "");
}
#endif

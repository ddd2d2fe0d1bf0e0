#pragma once
// posts.json: the last posted entry of every feed, keyed by the feed's title.
#include <expected>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/reader.h"

struct PrevPost {
  std::string title;          // the feed document's title
  std::string last_post_url;  // the url of the entry last queued for it

  static constexpr std::string_view record_name = "PrevPost";
  static constexpr auto fields = std::tuple{json::field("title", &PrevPost::title),
                                            json::field("last_post_url", &PrevPost::last_post_url)};

  friend bool operator==(const PrevPost&, const PrevPost&) = default;

  // Reads posts.json from the working directory. A missing file is created
  // empty and gives an empty list; an unreadable or unparsable one is a fatal
  // stop.
  static std::vector<PrevPost> load();
  // Replaces the content of posts.json with the list; a failure is a fatal stop.
  static void save(const std::vector<PrevPost>& posts);
};

// posts.json as the bot finds it at start: missing (no file status; the bot
// creates it empty), or its records.
struct StoredPosts {
  bool exists = false;
  std::vector<PrevPost> posts;  // empty when missing
};

// posts.json of the working directory, or the report the bot stops with.
// Creates nothing.
[[nodiscard]] std::expected<StoredPosts, std::string> read_prev_posts_file();

// The text of posts.json as a list; zero bytes are the empty list.
[[nodiscard]] std::expected<std::vector<PrevPost>, json::Error> parse_prev_posts(std::string_view text);

// The text posts.json is saved as: pretty JSON with two-space indentation, no
// line break at the end, "[]" for an empty list.
[[nodiscard]] std::string render_prev_posts(const std::vector<PrevPost>& posts);

#pragma once
// posts.json: the last posted entry of every feed, keyed by the feed's title.
#include <expected>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/error.h"
#include "json/record.h"

struct PrevPost {
  std::string title;          // the feed document's title
  std::string last_post_url;  // the url of the entry last queued for it

  static constexpr std::string_view record_name = "PrevPost";
  static constexpr auto fields = std::tuple{json::field("title", &PrevPost::title),
                                            json::field("last_post_url", &PrevPost::last_post_url)};

  friend bool operator==(const PrevPost&, const PrevPost&) = default;
};

// posts.json as the bot finds it at start: missing (the bot creates it
// empty), or the post history it holds.
struct PostHistoryFile {
  bool exists = false;
  std::vector<PrevPost> post_history;  // empty when missing
};

// posts.json of the working directory, or the report the bot stops with.
// Only a file that is not there counts as missing; any other failure to
// examine it (a symbolic link loop or to nothing, a directory that cannot be
// searched) is a failure, so that the bot never starts over with an empty
// history while the real one is elsewhere. Creates nothing.
[[nodiscard]] std::expected<PostHistoryFile, std::string> read_post_history_file();

// Creates posts.json empty where it does not exist yet; false when it could
// not be created (the first save shows why).
bool create_post_history_file();

// Replaces the content of posts.json with `post_history`, or gives the
// report the bot stops with.
[[nodiscard]] std::expected<void, std::string> write_post_history_file(
    const std::vector<PrevPost>& post_history);

// The text of posts.json as a list; zero bytes are the empty list.
[[nodiscard]] std::expected<std::vector<PrevPost>, json::Error> parse_prev_posts(std::string_view text);

// The text posts.json is saved as: pretty JSON with two-space indentation, no
// line break at the end, "[]" for an empty list.
[[nodiscard]] std::string render_prev_posts(const std::vector<PrevPost>& posts);

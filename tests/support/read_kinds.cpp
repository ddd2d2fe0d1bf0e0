#include "read_kinds.h"

#include <array>

#include "config/config.h"
#include "config/prev_post.h"
#include "config/secrets.h"
#include "config/text_file.h"
#include "encoding/utf8.h"
#include "feed/document.h"
#include "feed/feed.h"
#include "json/writer.h"
#include "lemmy/messages.h"

namespace {

// A kind whose success shows as its compact serialization.
template <class T, auto parse>
std::string read_compact(std::string_view text) {
  auto value = parse(text);
  if (!value) return value.error().report();
  return "OK\n" + json::write_compact(*value);
}

std::string read_prev_posts(std::string_view text) {
  auto posts = parse_prev_posts(text);
  if (!posts) return posts.error().report();
  return "OK\n" + render_prev_posts(*posts);
}

// A feed as publishers write it (FEEDPOSTER_FEED_FORMAT=any), with no
// Content-Type and no base URL: its format, then the records and each
// entry's details.
std::string read_any_feed(std::string_view bytes) {
  auto read = read_feed_document(bytes, std::nullopt, "");
  if (!read) {
    if (read.error().kind == FeedProblem::Kind::not_a_feed) return "not a feed: " + read.error().what;
    return read.error().error.report();
  }
  std::string out = "OK " + read->format + " " + read->charset + "\n" + json::write_compact(read->feed);
  for (const FeedEntry& entry : read->feed.items) {
    out += "\n" + json::write_compact(entry.details.tags) + " " + json::write_compact(entry.details.author) +
           " " + json::write_compact(entry.details.image) + " " + json::write_compact(entry.details.content);
  }
  return out;
}

std::expected<Config, json::Error> parse_default_config(std::string_view text) { return parse_config(text); }

// Add a row per kind.
const std::array kinds{
    ReadKind{"Secrets", ReadInput::file, read_compact<Secrets, parse_secrets>},
    ReadKind{"Config", ReadInput::file, read_compact<Config, parse_default_config>},
    ReadKind{"PrevPosts", ReadInput::file, read_prev_posts},
    ReadKind{"FeedData", ReadInput::text, read_compact<FeedData, read_feed>},
    ReadKind{"Feed", ReadInput::bytes, read_any_feed},
    ReadKind{"LoginResponse", ReadInput::bytes,
             read_compact<lemmy::LoginResponse, lemmy::read_login_response>},
    ReadKind{"ListCommunitiesResponse", ReadInput::text,
             read_compact<lemmy::ListCommunitiesResponse, lemmy::read_list_communities_response>},
};

}  // namespace

std::span<const ReadKind> read_kinds() { return kinds; }

std::string run_read_kind(std::string_view kind, std::string_view bytes) {
  for (const auto& k : kinds) {
    if (k.name != kind) continue;
    if (k.input == ReadInput::file && !encoding::is_valid_utf8(bytes))
      return "READ-ERROR: " + ReadError{ReadError::Kind::invalid_utf8, 0}.one_line() + "\n";
    return k.read(bytes) + "\n";
  }
  return {};
}

#pragma once
// outbox.json: the posts that the bot has decided to send and not yet
// settled, saved before the first of them goes out. A post leaves it once it
// is settled (accepted, refused for good, found made already) or given back
// to the feed check; one whose answer never came stays, so that the next
// start looks for it on the instance before sending it again.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "config/prev_post.h"
#include "json/reader.h"
#include "json/record.h"
#include "lemmy/messages.h"

// Whether an entry's post may be on the instance.
enum class OutboxState : std::uint8_t {
  unsent,  // never sent with its idempotency key: it is not on the instance
  sent,    // sent with its key and no answer seen (yet): it may be
};

template <>
struct json::EnumNames<OutboxState> {
  static constexpr std::array<std::string_view, 2> names{"unsent", "sent"};
};

// One post of the outbox, with what its entry did to the post history.
struct OutboxEntry {
  lemmy::CreatePost post;          // its `auth` unset: the token is added at each send
  std::int64_t record = 0;         // the record of the post history written for it
  std::optional<PrevPost> before;  // that record before this post; unset: appended for it
  OutboxState state = OutboxState::unsent;
  // Up to 32 characters, sent as Idempotency-Key (FEEDPOSTER_TOKEN_HEADER=ON):
  // a new one after every answer that says the post was not made.
  std::string idempotency_key;
  // Set for a post that waits its turn (FEEDPOSTER_MAX_POSTS_PER_HOUR): the
  // record as this post makes it. Such an entry holds its record back:
  // posts.json keeps the record as it was before the entry until the post is
  // settled (history_to_save).
  std::optional<PrevPost> after = std::nullopt;

  static constexpr std::string_view record_name = "OutboxEntry";
  static constexpr auto fields = std::tuple{json::field("post", &OutboxEntry::post),
                                            json::field("record", &OutboxEntry::record),
                                            json::field("before", &OutboxEntry::before),
                                            json::field_omitted_when_unset("after", &OutboxEntry::after),
                                            json::field("state", &OutboxEntry::state),
                                            json::field("idempotency_key", &OutboxEntry::idempotency_key)};
};

struct Outbox {
  std::vector<OutboxEntry> entries;  // in the order they are sent
  // Set only while posts.json is being saved with the outbox: posts.json as
  // it is to be. Found at start, it replaces what posts.json holds, which
  // the save may not have reached.
  std::optional<std::vector<PrevPost>> post_history;
  // With FEEDPOSTER_MAX_POSTS_PER_HOUR: when the last post was made, in
  // seconds since 1970 (UTC), so that the pacing holds across restarts.
  // Never set without it.
  std::optional<std::int64_t> last_sent;

  static constexpr std::string_view record_name = "Outbox";
  static constexpr auto fields =
      std::tuple{json::field("entries", &Outbox::entries),
                 json::field_omitted_when_unset("post_history", &Outbox::post_history),
                 json::field_omitted_when_unset("last_sent", &Outbox::last_sent)};
};

// The post history as posts.json saves it beside `entries`: `history`, as the
// bot holds it with every entry's record written, with each record that an
// entry holds back (`after` set) as it was before the first such entry of the
// outbox; a record appended for that entry is left out. Entries naming no
// record of `history` change nothing.
[[nodiscard]] std::vector<PrevPost> history_to_save(std::vector<PrevPost> history,
                                                    std::span<const OutboxEntry> entries);

// The inverse, at start: `saved` (posts.json) with the records held back by
// `entries` written, each as the last of its entries makes it, and those
// appended for one put back in their places. An entry whose record does not
// fit `saved`: the report the bot stops with.
[[nodiscard]] std::expected<std::vector<PrevPost>, std::string> history_from_saved(
    std::vector<PrevPost> saved, std::span<const OutboxEntry> entries);

// outbox.json as the bot finds it at start: missing (an empty outbox; the
// first save creates it), or the outbox it holds.
struct OutboxFile {
  bool exists = false;
  Outbox outbox;
};

// outbox.json of the working directory, or the report the bot stops with.
// Only a file that is not there is missing, as for posts.json.
[[nodiscard]] std::expected<OutboxFile, std::string> read_outbox_file();

// Replaces the content of outbox.json with `outbox` (the atomic save of
// posts.json, flushed to disk), or gives the report the bot stops with.
[[nodiscard]] std::expected<void, std::string> write_outbox_file(const Outbox& outbox);

// The text of outbox.json as an outbox; zero bytes are the empty outbox.
[[nodiscard]] std::expected<Outbox, json::Error> parse_outbox(std::string_view text);

// The text outbox.json is saved as: pretty JSON with two-space indentation.
[[nodiscard]] std::string render_outbox(const Outbox& outbox);

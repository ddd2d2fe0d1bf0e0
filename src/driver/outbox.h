#pragma once
// The outbox at the driver's edge: its load at start, which finishes a save
// of it and posts.json that a kill cut short; the saves that keep the two
// files consistent at every moment; the entries for a cycle's queued posts.
// A file that cannot be used stops the process with the report of its layer.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "config/outbox.h"
#include "config/prev_post.h"
#include "lemmy/messages.h"

// outbox.json, read at start after posts.json. When it carries the post
// history, the save that wrote it was cut short before posts.json was
// saved too: that history replaces `post_history`, and both files are saved
// again. The records its entries hold back are then written into
// `post_history` (history_from_saved), as the bot holds them. Without
// `hold_records` (no FEEDPOSTER_MAX_POSTS_PER_HOUR) the entries stop holding
// them back, and posts.json is saved with them written.
[[nodiscard]] Outbox load_outbox(std::vector<PrevPost>& post_history, bool hold_records);

// Rewrites outbox.json with `outbox`.
void save_outbox(const Outbox& outbox);

// Saves `post_history` as posts.json beside the outbox that outbox.json
// holds: without the records its entries hold back (history_to_save).
void save_post_history_beside(const std::vector<PrevPost>& post_history, const Outbox& outbox);

// Saves `post_history` as posts.json with `outbox` (as save_post_history_beside
// does), in the order that leaves the two consistent wherever a kill cuts it:
// the outbox with the history, then posts.json, then the outbox alone. A start
// after a kill between the first two saves finds the history in the outbox
// (load_outbox).
void save_post_history_with_outbox(const std::vector<PrevPost>& post_history, const Outbox& outbox);

// A new idempotency key: 32 lowercase hexadecimal digits of 16 bytes from the
// kernel's random source (getrandom, /dev/urandom's).
[[nodiscard]] std::string new_idempotency_key();

// The outbox entry of a post the feed check queued: the post without its
// token, the record it wrote and that record before, a new key, unsent.
// `after`, the record as the post makes it, is given for a post that holds
// its record back until it is settled.
[[nodiscard]] OutboxEntry outbox_entry(lemmy::CreatePost post, std::size_t record,
                                       std::optional<PrevPost> before, std::optional<PrevPost> after);

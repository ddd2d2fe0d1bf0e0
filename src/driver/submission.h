#pragma once
// The submission: the outbox's posts sent in order, each until it is
// settled, with what its outcome does to the outbox and the post history.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/outbox.h"
#include "config/prev_post.h"
#include "driver/bot.h"
#include "driver/instance.h"
#include "lemmy/client.h"

// What became of a post.
enum class PostOutcome : std::uint8_t {
  accepted,      // the instance made it (now, or before: found, or its key known)
  refused,       // for a reason that sending it again cannot fix: it stays recorded
  not_accepted,  // not made, for a reason that can pass: its entry is sent again later
  unknown,       // sent without an answer: it may be on the instance
};

// Why the submission ends the bot: a request without an answer, a failed
// login or look-up, or a stop signal (no message).
struct SubmissionStop {
  std::string message;
  std::optional<lemmy::LoginFailure> login;
};

// What one pass over the outbox did.
struct SubmissionResult {
  std::size_t accepted = 0;
  std::size_t refused = 0;  // refused for good, or not accepted this time
  std::optional<SubmissionStop> stop;
};

// What became of an entry of the outbox in a pass.
enum class Fate : std::uint8_t {
  waiting,     // not tried (yet)
  settled,     // accepted, found made or refused for good: it leaves the outbox
  given_back,  // not made: its record is put back and it leaves the outbox
  open,        // it stays: it may be on the instance (to be looked for), or waits its turn
};

struct GivenBack {
  std::vector<PrevPost> post_history;
  std::vector<OutboxEntry> entries;  // those that stay
};

// `post_history` with the records of the entries given back put back as
// they were before them (put_back), and the open entries, which stay, their
// record numbers moved down past the records put_back removed (those
// appended for an entry given back).
[[nodiscard]] GivenBack give_back(std::vector<PrevPost> post_history, const std::vector<OutboxEntry>& entries,
                                  const std::vector<Fate>& fates);

// Sends the entries of `bot.outbox` in order. An entry sent before without an
// answer is first looked for on the instance, and counts as made when it is
// there; otherwise it goes out again with the same idempotency key. Every
// post goes out once per decision: on a connection of its own, its answer
// read to its end (a stop signal waits for it). Before a post is sent, its
// entry is marked sent in outbox.json; once settled (accepted, found made,
// refused for good) it leaves the file. An answer that says the post was not
// made gives the entry a new key. A post not accepted for a reason that can
// pass holds back the later posts of its record; those and the ones a stop
// leaves unsent are given back: their records put back as they were before
// them (put_back), and they leave the outbox. A post whose outcome is unknown
// stays in the outbox, and its record stays. With FEEDPOSTER_MAX_POSTS_PER_HOUR
// each post made waits until 3600/N s after the one before (the time kept in
// the outbox), reported once per post; when that is later than `pace_until`,
// or a stop ends the wait, it and the later entries stay in the outbox as
// they are, for a later pass. A post that holds its record back (`after`)
// writes it into posts.json once it is settled.
[[nodiscard]] SubmissionResult submit_outbox(Instance& instance, Bot& bot, schedule::TimePoint pace_until);

#pragma once
// The driver: start-up, the run loop, the feed check and the submission.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "communities_vector.h"
#include "config/config.h"
#include "feed/feed.h"
#include "config/prev_post.h"
#include "config/secrets.h"
#include "lemmy/messages.h"

// The driver's state for the life of the process.
struct Bot {
  Secrets secrets;
  Config config;
  std::vector<PrevPost> post_history;
  CommunitiesVector community_directory;
  std::string auth_token;
};

// Records of `post_history` that a feed check of the current cycle has
// matched or written. A feed never takes over a record that another feed
// claimed in the same cycle: two feeds whose documents share a title would
// otherwise overwrite each other's record and repost their entries forever.
using CycleClaims = std::vector<std::size_t>;

// Logs in with the Lemmy credentials and returns the token.
[[nodiscard]] std::string login(const Secrets& secrets);

// Fetches one feed; when its newest entry is new, queues a post for it and
// records it in `bot.post_history`. Pauses 0.1 s at the end.
void check_feed(const FeedSetting& feed, Bot& bot, std::vector<lemmy::CreatePost>& post_queue,
                CycleClaims& claims);

// Sends the queued posts in order; responses are not read.
void submit_posts(const std::vector<lemmy::CreatePost>& post_queue);

// Start-up, then cycles until a failure stops the process.
[[noreturn]] void run();

// ---- The feed check's decisions, free of I/O ----

// What the check does with a feed document's newest entry.
struct EntryPlan {
  bool already_posted = false;         // some record carries the newest url
  std::optional<std::size_t> matched;  // that record, when posted
  std::optional<std::size_t> update;   // the record to overwrite; nullopt = append
};

// Decides for `document` (items not empty). The newest entry counts as posted
// when any record's last_post_url equals its url. Otherwise the record to
// update is chosen among those with the document's title that no other feed
// claimed this cycle: the last one whose last_post_url is the url of one of
// the document's items, else the last one; none means a new record.
[[nodiscard]] EntryPlan plan_entry(const std::vector<PrevPost>& history, const FeedData& document,
                                   std::span<const std::size_t> claims);

// The post for a new entry.
[[nodiscard]] lemmy::CreatePost compose_post(const FeedEntry& entry, url::Url url, std::int32_t community_id,
                                             const std::string& token);

// "[Reddit](R)\n\n[Discord](D)" with the configured link targets.
[[nodiscard]] std::string post_body();

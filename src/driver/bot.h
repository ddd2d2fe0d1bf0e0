#pragma once
// The driver: start-up, the run loop, the feed check and the submission.
// The fatal stop lives here, at the edges; the layers below and the feed
// check's inspection (feed_check.h) return their failures as values.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/prev_post.h"
#include "config/secrets.h"
#include "driver/api_call.h"
#include "driver/community_directory.h"
#include "driver/feed_check.h"
#include "feed/feed.h"
#include "http/client.h"
#include "lemmy/messages.h"

// The driver's state for the life of the process.
struct Bot {
  Secrets secrets;
  Config config;
  std::vector<PrevPost> post_history;
  CommunityDirectory community_directory;
  std::string auth_token;
};

// The program's HTTP client with the defaults and the process environment;
// a failure stops the process with "build client: <cause>".
[[nodiscard]] std::unique_ptr<http::Client> build_client();

// Logs in with the Lemmy credentials and returns the token.
[[nodiscard]] std::string login(http::Client& client, const api::Endpoints& api, const Secrets& secrets);

// The instance's community directory, fetched with `token`: the first page of
// the community list, or (FEEDPOSTER_COMMUNITY_LOOKUP=name) one lookup per
// community name of the configuration. Every failure is a fatal stop, so a
// caller never holds a half-loaded directory.
[[nodiscard]] std::vector<CommunityDirectory::Entry> load_communities(http::Client& client,
                                                                      const api::Endpoints& api,
                                                                      const std::string& token);

// Fetches one feed; when its newest entry is new, queues a post for it and
// records it in `bot.post_history`. Pauses 0.1 s at the end.
void check_feed(http::Client& client, const FeedSetting& feed, Bot& bot,
                std::vector<lemmy::CreatePost>& post_queue, CycleClaims& claims);

// Sends the queued posts in order. A post the instance refuses is reported on
// standard error and the next one follows; one refused for the rate limit is
// sent again after growing waits (schedule::rate_limit_waits).
void submit_posts(http::Client& client, const api::Endpoints& api,
                  const std::vector<lemmy::CreatePost>& post_queue);

// Start-up, then cycles until a failure stops the process.
[[noreturn]] void run();

// The post for a new entry.
[[nodiscard]] lemmy::CreatePost compose_post(const FeedEntry& entry, url::Url url, std::int32_t community_id,
                                             const std::string& token);

// "[Reddit](R)\n\n[Discord](D)" with the configured link targets.
[[nodiscard]] std::string post_body();

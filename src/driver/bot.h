#pragma once
// The driver: start-up, the run loop, the feed check and the submission.
// The fatal stop lives here, at the edges; the layers below and the feed
// check's inspection (feed_check.h) return their failures as values.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "config/config.h"
#include "config/outbox.h"
#include "config/prev_post.h"
#include "config/secrets.h"
#include "driver/feed_check.h"
#include "driver/instance.h"
#include "driver/post_composition.h"
#include "driver/schedule.h"
#include "driver/settings.h"
#include "feed/feed.h"
#include "lemmy/messages.h"

// The driver's state for the life of the process.
struct Bot {
  Secrets secrets;
  Config config;
  std::vector<PrevPost> post_history;
  lemmy::CommunityDirectory community_directory = {};
  std::string auth_token = {};
  // The last login after a post was refused with 401 (the start-up's does not
  // count): another waits until schedule::relogin_interval has passed.
  std::optional<schedule::TimePoint> last_relogin = {};
  // Each feed URL's validators from its last answer (FEEDPOSTER_FETCH=polite).
  std::unordered_map<std::string, FeedValidators> feed_validators = {};
  // Whether the line naming the settings for newer instances was printed
  // after a 401 (once is enough).
  bool hinted_at_settings = false;
  // The language of each feed's posts, per feed of `config`, from its load.
  std::vector<FeedLanguage> feed_languages = {};
  // The posts decided on and not settled yet, as outbox.json holds them.
  Outbox outbox = {};
  // The account on the instance, read from the site when a post whose
  // answer never came is first looked for.
  std::optional<lemmy::OwnAccount> account = {};
  // The idempotency key of the post whose wait under
  // FEEDPOSTER_MAX_POSTS_PER_HOUR was last reported: each wait is one line.
  std::string reported_wait = {};
};

// A post of the cycle's queue, with what its entry did to the post history:
// the record written for it, that record as it was before, so that the
// entry can be put back when the post is not accepted, and as this post
// makes it.
struct QueuedPost {
  lemmy::CreatePost post;
  std::size_t feed = 0;            // position of its feed in the configuration
  std::size_t record = 0;          // the record of post_history written for it
  std::optional<PrevPost> before;  // that record before this post; nullopt: appended for it
  PrevPost after = {};             // that record as this post makes it
};

// `history` with the records of the posts that were not `kept` put back as
// they were before them: per record, as before the first post of the queue
// that was not kept (a record appended for it goes). A kept post was
// accepted, or refused for good.
[[nodiscard]] std::vector<PrevPost> put_back(std::vector<PrevPost> history, std::span<const QueuedPost> queue,
                                             const std::vector<bool>& kept);

// The post for a new entry of `document` at `url`, as `feed`'s members and
// the settings make it (post_composition.h); `language_id` is the feed's
// (feed_languages). Without any of those members and settings, the post of
// today: the entry's title, the link body, nsfw false, language 37.
[[nodiscard]] lemmy::CreatePost compose_post(const FeedEntry& entry, const FeedData& document, url::Url url,
                                             std::int32_t community_id, const std::string& token,
                                             const Settings& settings, const FeedSetting& feed,
                                             std::int32_t language_id = default_language_id);

// The feed step after a feed check: `findings` taken into the cycle's post
// history (record_findings) and, for each new entry, its post composed and
// queued on `post_queue` with the record it moved and that record as it was
// before. Returns the record's index, as record_findings does. The bot and
// feedposter-check both take a feed check's findings through it.
std::optional<std::size_t> take_findings(FeedFindings& findings, const FeedSetting& feed,
                                         std::size_t position, std::int32_t community_id,
                                         const std::string& token, const Settings& settings,
                                         std::int32_t language_id, std::vector<PrevPost>& history,
                                         CycleClaims& claims, std::vector<QueuedPost>& post_queue);

// "[Reddit](R)\n\n[Discord](D)" with the settings' link targets.
[[nodiscard]] std::string post_body(const Settings& settings);

// Start-up, then cycles until a failure stops the process (status 101) or
// SIGTERM or SIGINT ends it (status 0).
[[noreturn]] void run(const Settings& settings);

#pragma once
// The feed check without its side effects: fetch one feed, read it and decide
// what to do with its newest entry. The bot acts on the findings (queue, record,
// fatal stop); a checker can show them instead.
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/prev_post.h"
#include "feed/feed.h"
#include "http/client.h"
#include "url/url.h"

// Records of `post_history` that a feed check of the current cycle has
// matched or written. A feed never takes over a record that another feed
// claimed in the same cycle: two feeds whose documents share a title would
// otherwise overwrite each other's record and repost their entries forever.
using CycleClaims = std::vector<std::size_t>;

// What the check does with a feed document's newest entry.
struct EntryPlan {
  bool already_posted = false;         // some record carries the newest url
  std::optional<std::size_t> matched;  // that record, when posted
  std::optional<std::size_t> update;   // the record to overwrite; nullopt = append
  // When posted: the last record holding the newest url under the document's
  // own title, which this feed claims for the cycle. A record of another title
  // stays free for the feed it belongs to.
  std::optional<std::size_t> claim;
};

// Decides for `document` (items not empty). The newest entry counts as posted
// when any record's last_post_url equals its url. Otherwise the record to
// update is chosen among those with the document's title that no other feed
// claimed this cycle: the last one whose last_post_url is the url of one of
// the document's items, else the last one; none means a new record.
[[nodiscard]] EntryPlan plan_entry(const std::vector<PrevPost>& history, const FeedData& document,
                                   std::span<const std::size_t> claims);

// What one feed check found.
struct FeedFindings {
  int status = 0;       // of the feed's answer; a document that reads is used whatever it is
  std::string charset;  // label of the answer's Content-Type ("utf-8" when it names none)
  FeedData document;
  std::optional<EntryPlan> plan;  // nullopt when the document has no items
  std::optional<url::Url> link;   // the newest entry's URL, parsed, when the plan posts it
};

// Why the check stops the bot: the text of its report.
struct FeedFailure {
  std::string message;
  std::optional<int> status = std::nullopt;  // of the feed's answer, when one came
};

// Fetches `feed` through `client`, reads the document and plans its newest
// entry against `history` and `claims`. Fails on no response, an unreadable or
// undecodable body, a document that is not a feed, and a new newest entry
// whose url is not an absolute URL.
[[nodiscard]] std::expected<FeedFindings, FeedFailure> inspect_feed(http::Client& client,
                                                                    const FeedSetting& feed,
                                                                    const std::vector<PrevPost>& history,
                                                                    std::span<const std::size_t> claims);

// What the feed check does to the store with `findings`: a posted entry claims
// its record (when that record carries the feed's own title); a new entry's
// record is overwritten or appended, then claimed. Returns the index of the
// record written for a new entry; nullopt when nothing was written.
std::optional<std::size_t> record_findings(std::vector<PrevPost>& history, CycleClaims& claims,
                                           const FeedFindings& findings);

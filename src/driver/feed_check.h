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
#include "driver/settings.h"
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

// Decides for `document` (items not empty) about its newest entry, the item
// at `newest` (the first that passes the feed's filters). It counts as posted
// when any record's last_post_url equals its url. Otherwise the record to
// update is chosen among those with the document's title that no other feed
// claimed this cycle: the last one whose last_post_url is the url of one of
// the document's items, else the last one; none means a new record. When that
// record holds an item listed before the newest entry (a newer one, passed
// over by the filters), the newest entry counts as posted too: it is older
// than what the record holds.
[[nodiscard]] EntryPlan plan_entry(const std::vector<PrevPost>& history, const FeedData& document,
                                   std::span<const std::size_t> claims, std::size_t newest = 0);

// Whether `entry` passes `feed`'s filters: with a non-empty `include`, one of
// its words or phrases is found in the entry's title or in one of its tags,
// and none of `exclude`'s is. Found means as whole words, case-folded
// (text::contains_phrase). An entry passes a feed without filters.
[[nodiscard]] bool passes_filters(const FeedSetting& feed, const FeedEntry& entry);

// Whether `feed` has a filter: a non-empty `include` or `exclude`.
[[nodiscard]] bool has_filters(const FeedSetting& feed);

// A feed's validators from its last answer, for a conditional request
// (FEEDPOSTER_FETCH=polite); empty when the answer had none.
struct FeedValidators {
  std::string etag;           // ETag
  std::string last_modified;  // Last-Modified
  [[nodiscard]] bool empty() const { return etag.empty() && last_modified.empty(); }
};

// "feedposter/VERSION (+HOME PAGE)", the User-Agent of polite feed requests.
[[nodiscard]] std::string feed_user_agent();

// The most entries of one feed posted in one cycle with FEEDPOSTER_NEW_ENTRIES=all;
// the rest follow in later cycles.
inline constexpr std::size_t max_entries_per_cycle = 10;

// What one feed check found.
struct FeedFindings {
  int status = 0;  // of the feed's answer; a document that reads is used whatever it is
  // Label of the answer's Content-Type ("utf-8" when it names none); with
  // FEEDPOSTER_FEED_FORMAT=any the encoding the document was read with.
  std::string charset;
  std::string format;  // FEEDPOSTER_FEED_FORMAT=any: what the document is ("RSS 2.0"); else empty
  // With FEEDPOSTER_FEED_FORMAT=any an RSS or Atom entry has its id, date,
  // summary and details when it is one of `entries` or has no title of its
  // own (EntryTexts::on_request); its url, title and tags always.
  FeedData document;
  // Per item, whether it passes the feed's filters; empty when it has none.
  std::vector<bool> passed;
  // The newest entry considered: the first item that passes (the first item
  // when the feed has no filters).
  std::size_t newest = 0;
  // nullopt when the document has no items, or none passes the filters.
  std::optional<EntryPlan> plan;
  // The entries to post, as indexes into document.items, oldest first, and
  // their URLs, parsed: the newest entry alone, or (FEEDPOSTER_NEW_ENTRIES=all)
  // every entry listed before the one the feed's record holds. Empty when
  // nothing is new.
  std::vector<std::size_t> entries;
  std::vector<url::Url> links;
  // The feed answered 304 Not Modified to a conditional request: the document
  // is the one already checked, so there is nothing new and nothing to read.
  bool unchanged = false;
  FeedValidators validators;  // of this answer (polite requests only)
};

// Why the check stops the bot: the text of its report.
struct FeedFailure {
  std::string message;
  std::optional<int> status = std::nullopt;  // of the feed's answer, when one came
  // A warning for before the report: the document that the strict reading
  // refused reads as a feed with FEEDPOSTER_FEED_FORMAT=any. Empty otherwise.
  std::string hint = std::string();
};

// "Feed URL reads as FORMAT with FEEDPOSTER_FEED_FORMAT=any" (secrets masked).
[[nodiscard]] std::string format_hint(std::string_view feed_url, std::string_view format);

// The entries to post for `plan` (not already posted): the newest (the item
// at `newest`) alone, or with `all` the entries before the one that the
// record to update holds, oldest first, at most max_entries_per_cycle; the
// newest alone when there is no such record or the feed no longer lists its
// entry. Entries that do not pass the filters (`passed` false; empty: all
// pass) are passed over.
[[nodiscard]] std::vector<std::size_t> entries_to_post(const std::vector<PrevPost>& history,
                                                       const FeedData& document, const EntryPlan& plan,
                                                       NewEntries new_entries,
                                                       const std::vector<bool>& passed = {},
                                                       std::size_t newest = 0);

// Fetches `feed` through `client`, reads the document (by the settings' feed
// format), applies the feed's filters and plans its entries against
// `history` and `claims`. Fails on no
// response, an unreadable or undecodable body, a document that is not a feed,
// and an entry to post whose url is not an absolute URL. With `any` the
// document's bytes are decoded by the XML rules and its relative links
// resolve against the URL it came from (after redirects, without
// credentials).
// With FEEDPOSTER_FETCH=polite the request carries a User-Agent, asks for
// compression and, given `known` validators, is conditional.
[[nodiscard]] std::expected<FeedFindings, FeedFailure> inspect_feed(
    http::Client& client, const FeedSetting& feed, const std::vector<PrevPost>& history,
    std::span<const std::size_t> claims, const Settings& settings, const FeedValidators* known = nullptr);

// What the feed check does to the post history with `findings`: a posted
// entry claims its record (when that record carries the feed's own title);
// for new entries the record is overwritten with the newest of them, or
// appended, then claimed. Returns the index of the record written; nullopt
// when nothing was written.
std::optional<std::size_t> record_findings(std::vector<PrevPost>& history, CycleClaims& claims,
                                           const FeedFindings& findings);

/*
 * Checks one feed and works out which of its entries are new, leaving the post history untouched
 * until the result is recorded. inspect_feed fetches and reads the document, applies the filters,
 * has plan_entry match it against the history, and takes the entries to post from entries_to_post.
 * record_findings then applies the same plan to the history and the cycle's claims. The plan holds
 * indexes into the history, so the history must not be reordered or shortened between the two, and
 * claims keep feeds apart only if one feed is recorded before the next is inspected.
 */
#include "driver/feed_check.h"

#include <algorithm>

#include "driver/version.h"
#include "encoding/decode.h"
#include "feed/document.h"
#include "lemmy/client.h"
#include "text/case_fold.h"

namespace {

bool claimed(std::span<const std::size_t> claims, std::size_t index) {
  return std::find(claims.begin(), claims.end(), index) != claims.end();
}

// The base of a feed's relative links: the URL it came from, without user
// name and password (a link posted from it must not carry them).
std::string link_base(const std::string& fetched) {
  const auto parsed = url::parse(fetched);
  return parsed ? std::string(parsed->without_credentials_and_fragment().href()) : std::string();
}

}  // namespace

EntryPlan plan_entry(const std::vector<PrevPost>& history, const FeedData& document,
                     std::span<const std::size_t> claims, std::size_t newest) {
  const std::string& newest_url = document.items[newest].url;
  EntryPlan plan;
  std::optional<std::size_t> last_with_title, last_with_item_url;
  for (std::size_t i = 0; i < history.size(); ++i) {
    const PrevPost& record = history[i];
    // The newest url counts as posted under any title, even in a claimed record. The loop goes on
    // after a match, so matched and claim end on the last such records.
    if (record.last_post_url == newest_url) {
      plan.already_posted = true;
      plan.matched = i;
      if (record.title == document.title) plan.claim = i;
    }
    if (record.title != document.title || claimed(claims, i)) continue;
    last_with_title = i;
    const bool holds_item_url =
        std::any_of(document.items.begin(), document.items.end(),
                    [&](const FeedEntry& item) { return item.url == record.last_post_url; });
    if (holds_item_url) last_with_item_url = i;
  }
  // A record holding one of the feed's items is stronger evidence than a shared title alone, so it
  // wins even over a later record with the same title.
  if (!plan.already_posted) plan.update = last_with_item_url ? last_with_item_url : last_with_title;
  // Take items A, B, C of which only B and C pass, so newest is 1. A record holding A means B is
  // older than what was recorded and nothing is new; a record holding C leaves B to be posted.
  if (plan.update && last_with_item_url == plan.update && newest > 0) {
    // The record holds an item newer than the newest that passes: nothing
    // that passes is new.
    const std::string& recorded = history[*plan.update].last_post_url;
    const auto newer_end = document.items.begin() + static_cast<std::ptrdiff_t>(newest);
    if (std::any_of(document.items.begin(), newer_end,
                    [&](const FeedEntry& e) { return e.url == recorded; })) {
      plan.already_posted = true;
      // This record was picked under the document's title, so the feed may claim it as its own.
      plan.matched = plan.claim = plan.update;
      plan.update.reset();
    }
  }
  return plan;
}

bool has_filters(const FeedSetting& feed) {
  return (feed.include && !feed.include->empty()) || (feed.exclude && !feed.exclude->empty());
}

bool passes_filters(const FeedSetting& feed, const FeedEntry& entry) {
  if (!has_filters(feed)) return true;
  const std::string title = text::matching_form(entry.title);
  std::vector<std::string> tags;
  tags.reserve(entry.details.tags.size());
  for (const auto& tag : entry.details.tags) tags.push_back(text::matching_form(tag));
  const auto found = [&](const std::vector<FilterWord>& words) {
    return std::any_of(words.begin(), words.end(), [&](const FilterWord& word) {
      return text::contains_phrase(title, word.matching) ||
             std::any_of(tags.begin(), tags.end(),
                         [&](const std::string& tag) { return text::contains_phrase(tag, word.matching); });
    });
  };
  // An empty include list admits everything, while an empty exclude list finds nothing and so
  // rejects nothing.
  if (feed.include && !feed.include->empty() && !found(*feed.include)) return false;
  return !(feed.exclude && found(*feed.exclude));
}

std::vector<std::size_t> entries_to_post(const std::vector<PrevPost>& history, const FeedData& document,
                                         const EntryPlan& plan, NewEntries new_entries,
                                         const std::vector<bool>& passed, std::size_t newest) {
  if (new_entries == NewEntries::newest || !plan.update) return {newest};
  const std::string& recorded = history[*plan.update].last_post_url;
  const auto& items = document.items;
  const auto found =
      std::find_if(items.begin(), items.end(), [&](const FeedEntry& e) { return e.url == recorded; });
  // A recorded entry at the front has nothing before it, and one no longer listed gives no place
  // to start from.
  if (found == items.end() || found == items.begin()) return {newest};
  const auto position = static_cast<std::size_t>(found - items.begin());
  std::vector<std::size_t> entries;
  // i stays one above the index it tests, so the unsigned count ends at 0 without wrapping. With
  // the recorded entry at index 12 and no filters, 11 down to 2 are taken, which is the limit of
  // 10; the record then moves to entry 2, and 1 and 0 are left for a later cycle.
  for (std::size_t i = position; i > 0 && entries.size() < max_entries_per_cycle; --i)
    if (passed.empty() || passed[i - 1]) entries.push_back(i - 1);
  // The list is never returned empty, because record_findings takes its last element.
  if (entries.empty()) return {newest};
  return entries;
}

std::string format_hint(std::string_view feed_url, std::string_view format) {
  return "Feed " + lemmy::redacted(feed_url) + " reads as " + std::string(format) +
         " with FEEDPOSTER_FEED_FORMAT=any";
}

std::string feed_user_agent() {
  return std::string("feedposter/") + feedposter::version + " (+" + feedposter::homepage + ")";
}

std::expected<FeedFindings, FeedFailure> inspect_feed(http::Client& client, const FeedSetting& feed,
                                                      const std::vector<PrevPost>& history,
                                                      std::span<const std::size_t> claims,
                                                      const Settings& settings, const FeedValidators* known) {
  const bool polite = settings.fetch == FetchMode::polite;
  http::Request request = http::Request::get(feed.feed_url);
  // A null or empty known makes the request an ordinary one; the code below relies on this check
  // before it dereferences the pointer.
  const bool conditional = polite && known != nullptr && !known->empty();
  if (polite) {
    request.header("User-Agent", feed_user_agent());
    request.accept_compressed();
    if (conditional && !known->etag.empty()) request.header("If-None-Match", known->etag);
    if (conditional && !known->last_modified.empty())
      request.header("If-Modified-Since", known->last_modified);
  }
  auto response = client.send(std::move(request));
  if (!response) return std::unexpected(FeedFailure{response.error().message()});
  FeedFindings findings;
  findings.status = response->status();
  // A 304 is honoured only when validators were sent. The old validators are carried over so that
  // the next request can be conditional too, and plan stays empty, so recording these findings
  // changes nothing.
  if (conditional && findings.status == 304) {
    response->discard();
    findings.unchanged = true;
    findings.validators = *known;
    return findings;
  }
  if (polite) {
    findings.validators.etag = response->header("ETag").value_or("");
    findings.validators.last_modified = response->header("Last-Modified").value_or("");
  }
  const auto content_type = response->header("Content-Type");
  const std::optional<std::string_view> content_type_view =
      content_type ? std::optional<std::string_view>(*content_type) : std::nullopt;
  findings.charset = encoding::charset_label(content_type_view);
  // FEEDPOSTER_FEED_FORMAT=any: the entries' ids, dates, summaries and
  // details wait until the entries to post are known; only theirs are read.
  PendingTexts pending;
  const auto unparsable = [&](const json::Error& error) {
    return FeedFailure{
        "ERROR: feed " + lemmy::redacted(feed.feed_url) + " could not be parsed:\n\n" + error.report(),
        findings.status};
  };
  if (settings.feed_format == FeedFormat::any) {
    auto bytes = response->bytes();
    if (!bytes) return std::unexpected(FeedFailure{bytes.error().message(), findings.status});
    auto read =
        read_feed_document(*bytes, content_type_view, link_base(response->url()), EntryTexts::on_request);
    if (!read) {
      if (read.error().kind == FeedProblem::Kind::unreadable)
        return std::unexpected(unparsable(read.error().error));
      return std::unexpected(FeedFailure{
          "ERROR: feed " + lemmy::redacted(feed.feed_url) + " is not a feed: " + read.error().what,
          findings.status});
    }
    findings.charset = std::move(read->charset);
    findings.format = std::move(read->format);
    findings.document = std::move(read->feed);
    pending = std::move(read->pending);
  } else {
    auto text = response->text();
    if (!text) return std::unexpected(FeedFailure{text.error().message(), findings.status});
    auto document = settings.feed_format == FeedFormat::jsonfeed ? read_json_feed(*text) : read_feed(*text);
    if (!document) {
      FeedFailure failure = unparsable(document.error());
      // The strict reading refused it: say so when it reads as a feed otherwise.
      if (settings.feed_format == FeedFormat::strict) {
        // This second reading serves only the hint; the check fails whatever it yields.
        if (auto read = read_feed_text(*text, findings.charset, link_base(response->url())))
          failure.hint = format_hint(feed.feed_url, read->format);
      }
      return std::unexpected(std::move(failure));
    }
    findings.document = std::move(*document);
  }

  // A feed without items has no newest entry: nothing to post or record.
  const auto& items = findings.document.items;
  if (items.empty()) return findings;
  // Entries that do not pass the filters are never considered; when none
  // passes, there is nothing to post or record either.
  if (has_filters(feed)) {
    findings.passed.reserve(items.size());
    for (const FeedEntry& entry : items) findings.passed.push_back(passes_filters(feed, entry));
    const auto first = std::find(findings.passed.begin(), findings.passed.end(), true);
    if (first == findings.passed.end()) return findings;
    findings.newest = static_cast<std::size_t>(first - findings.passed.begin());
  }
  findings.plan = plan_entry(history, findings.document, claims, findings.newest);
  // The plan goes back with no entries or links, yet it is needed: record_findings takes the claim
  // from it.
  if (findings.plan->already_posted) return findings;
  findings.entries = entries_to_post(history, findings.document, *findings.plan, settings.new_entries,
                                     findings.passed, findings.newest);
  // links is filled in the order of entries, so links[k] belongs to entries[k]. One invalid URL
  // fails the whole check, and no entry of this feed is handed out.
  for (const std::size_t index : findings.entries) {
    FeedEntry& entry = findings.document.items[index];
    pending.complete(index, entry);
    auto link = url::parse(entry.url);
    if (!link) {
      const std::string which = index == findings.newest ? "the newest entry" : "an entry";
      return std::unexpected(FeedFailure{"ERROR: " + which + " of feed " + lemmy::redacted(feed.feed_url) +
                                             " has no valid absolute URL: \"" + entry.url + "\"",
                                         findings.status});
    }
    findings.links.push_back(std::move(*link));
  }
  return findings;
}

std::optional<std::size_t> record_findings(std::vector<PrevPost>& history, CycleClaims& claims,
                                           const FeedFindings& findings) {
  // No plan means an unchanged feed, one without items, or one where nothing passes the filters.
  if (!findings.plan) return std::nullopt;
  const EntryPlan& plan = *findings.plan;
  if (plan.already_posted) {
    if (plan.claim) claims.push_back(*plan.claim);
    return std::nullopt;
  }
  // Entries run oldest first, so the last is the newest of those posted: after 11 down to 2 the
  // record holds entry 2, and the next cycle starts from there.
  PrevPost record{findings.document.title, findings.document.items[findings.entries.back()].url};
  std::size_t index;
  if (plan.update) {
    index = *plan.update;
    history[index] = std::move(record);
  } else {
    history.push_back(std::move(record));
    index = history.size() - 1;
  }
  // The index stays valid because records are overwritten in place or added at the end here, and
  // the claim keeps later feeds with the same title from taking this record over.
  claims.push_back(index);
  return index;
}

#include "driver/bot.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "driver/console.h"
#include "driver/files.h"
#include "driver/journal.h"
#include "driver/outbox.h"
#include "driver/stop_signal.h"
#include "driver/submission.h"
#include "driver/token_file.h"
#include "lemmy/title.h"
#include "url/url.h"

namespace {

using schedule::Clock;

// ---- The stops -----------------------------------------------------------

[[noreturn]] void end_on_stop_signal() {
  report("Stopped by " + std::string(stop_signal_name()), Severity::info);
  std::_Exit(0);
}

// A failed login ends the bot: the reason when the instance refused it, the
// status on standard output, then the stop message.
[[noreturn]] void stop_on_login_failure(const Instance& instance, const lemmy::LoginFailure& failure) {
  if (failure.refused_status) {
    report(instance.lemmy.refused_login_line(failure));
    if (auto hint = lemmy::refused_login_hint(failure)) report(*hint, Severity::warning);
    print(lemmy::error_code_line(*failure.refused_status));
  }
  fatal(failure.message);
}

std::string login(Instance& instance, const Secrets& secrets) {
  auto token = instance.lemmy.login(account_of(secrets));
  if (!token) {
    if (stop_requested()) end_on_stop_signal();
    stop_on_login_failure(instance, token.error());
  }
  keep_out_of_reports(*token);
  return std::move(*token);
}

// The start-up's token: the one kept in token.json (FEEDPOSTER_KEEP_TOKEN=ON)
// when there is one for this instance and account, else a login's. A kept
// token the instance no longer takes is replaced by the login after a post
// refused with 401.
std::string start_token(Instance& instance, const Secrets& secrets) {
  const Settings& settings = *instance.settings;
  if (settings.keep_token) {
    auto kept = read_kept_token(settings.instance_url, secrets.lemmy.username, ::geteuid());
    if (kept.warning) report(*kept.warning, Severity::warning);
    if (kept.jwt) {
      keep_out_of_reports(*kept.jwt);
      report("Using the token kept in " + std::string(token_file_name) + ": no login", Severity::info);
      return std::move(*kept.jwt);
    }
  }
  std::string token = login(instance, secrets);
  keep_for_next_start(settings, secrets, token);
  return token;
}

std::vector<lemmy::CommunityDirectory::Entry> load_communities(Instance& instance, const std::string& token) {
  auto entries = instance.lemmy.communities(token);
  if (!entries) {
    if (stop_requested()) end_on_stop_signal();
    if (entries.error().newer_instance) report(std::string(newer_instance_hint), Severity::warning);
    fatal(entries.error().message);
  }
  return std::move(*entries);
}

// The language of each feed's posts: read from the instance's languages when
// some feed or the settings name one. A code the instance does not know stops
// the bot, or under FEEDPOSTER_FEED_FAILURE=skip leaves that feed skipped.
std::vector<FeedLanguage> load_feed_languages(Instance& instance, const Bot& bot) {
  const Settings& settings = *instance.settings;
  if (!names_languages(bot.config, settings)) return std::vector<FeedLanguage>(bot.config.feeds.size());
  auto site = instance.lemmy.site(bot.auth_token);
  if (!site) {
    if (stop_requested()) end_on_stop_signal();
    fatal(site.error());
  }
  auto languages = feed_languages(bot.config, settings, site->all_languages);
  for (std::size_t i = 0; i < languages.size(); ++i)
    if (languages[i].problem && settings.feed_failure == FeedFailurePolicy::stop)
      fatal(language_stop_message(i, bot.config.feeds[i], *languages[i].problem));
  return languages;
}

// ---- The feed check ------------------------------------------------------

// A feed that failed, in one line: the feed (secrets masked), the status of
// its answer and the report, its lines joined.
std::string skipped_feed_line(const FeedSetting& feed, const FeedFailure& failure) {
  std::string line = "Feed " + lemmy::redacted(feed.feed_url) + " was skipped: " +
                     (failure.status ? "status " + std::to_string(*failure.status) : "no answer") + "; ";
  std::string_view rest = failure.message;
  bool first = true;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view part = rest.substr(0, end);
    if (!part.empty()) {
      if (!first) line += ' ';
      line += part;
      first = false;
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return visible(line);
}

// The line before the stop report of a feed whose answer was not a success:
// the report says what the body was not, this line what the server said.
void report_feed_status(const FeedSetting& feed, const FeedFailure& failure) {
  if (!failure.status || (*failure.status >= 200 && *failure.status < 300)) return;
  report(visible("Feed " + lemmy::redacted(feed.feed_url) + " answered with status " +
                 std::to_string(*failure.status)));
}

// Fetches one feed; queues a post for each of its new entries and records the
// newest of them in `bot.post_history`. Pauses 0.1 s at the end.
void check_feed(Instance& instance, const FeedSetting& feed, std::size_t position, Bot& bot,
                std::vector<QueuedPost>& post_queue, CycleClaims& claims) {
  const Settings& settings = *instance.settings;
  const FeedLanguage language =
      position < bot.feed_languages.size() ? bot.feed_languages[position] : FeedLanguage{};
  if (language.problem) {
    report("Feed " + lemmy::redacted(feed.feed_url) + " was skipped: " + *language.problem,
           Severity::warning);
    pause_unless_stopped(schedule::feed_pause);
    return;
  }
  const auto known = bot.feed_validators.find(feed.feed_url);
  auto findings = inspect_feed(instance.lemmy.http(), feed, bot.post_history, claims, settings,
                               known == bot.feed_validators.end() ? nullptr : &known->second);
  // Validators are kept while the feed answers with them, and forgotten when
  // it changes without them or fails.
  if (findings && !findings->validators.empty())
    bot.feed_validators[feed.feed_url] = findings->validators;
  else if (known != bot.feed_validators.end())
    bot.feed_validators.erase(known);
  if (findings && findings->unchanged) {
    pause_unless_stopped(schedule::feed_pause);
    return;
  }
  if (!findings) {
    if (stop_requested()) return;
    if (!findings.error().hint.empty()) report(findings.error().hint, Severity::warning);
    if (settings.feed_failure == FeedFailurePolicy::stop) {
      report_feed_status(feed, findings.error());
      fatal(findings.error().message);
    }
    report(skipped_feed_line(feed, findings.error()), Severity::warning);
  } else {
    const std::int32_t community_id =
        findings->entries.empty() ? 0 : bot.community_directory.lookup(feed.communities.chapter.name);
    take_findings(*findings, feed, position, community_id, bot.auth_token, settings, language.id,
                  bot.post_history, claims, post_queue);
  }
  pause_unless_stopped(schedule::feed_pause);
}

// ---- The submission ------------------------------------------------------

// A submission that ends the bot: at once for a stop signal, else with the
// report of the failure that ended it.
[[noreturn]] void stop_after(const Instance& instance, const SubmissionStop& stop) {
  if (stop_requested()) end_on_stop_signal();
  if (stop.login) stop_on_login_failure(instance, *stop.login);
  fatal(stop.message);
}

// "Cycle at 07:05:09 UTC: 12 feeds, 2 posted, 0 refused", the service's status.
std::string cycle_status(schedule::TimePoint cycle_start, std::size_t feeds, std::size_t accepted,
                         std::size_t refused) {
  return "Cycle at " + schedule::utc_time_of_day(cycle_start) + " UTC: " + std::to_string(feeds) +
         " feeds, " + std::to_string(accepted) + " posted, " + std::to_string(refused) + " refused";
}

}  // namespace

std::vector<PrevPost> put_back(std::vector<PrevPost> history, std::span<const QueuedPost> queue,
                               const std::vector<bool>& kept) {
  // Per record, the first post not kept decides; later posts of the same
  // record were sent after it, or not at all.
  std::vector<const QueuedPost*> first_not_kept(history.size(), nullptr);
  for (std::size_t i = 0; i < queue.size(); ++i)
    if (!kept[i] && queue[i].record < history.size() && first_not_kept[queue[i].record] == nullptr)
      first_not_kept[queue[i].record] = &queue[i];
  std::vector<PrevPost> restored;
  restored.reserve(history.size());
  for (std::size_t r = 0; r < history.size(); ++r) {
    const QueuedPost* post = first_not_kept[r];
    if (post == nullptr) {
      restored.push_back(std::move(history[r]));
    } else if (post->before) {
      restored.push_back(*post->before);
    }  // else the record was appended for that post: it goes
  }
  return restored;
}

std::optional<std::size_t> take_findings(FeedFindings& findings, const FeedSetting& feed,
                                         std::size_t position, std::int32_t community_id,
                                         const std::string& token, const Settings& settings,
                                         std::int32_t language_id, std::vector<PrevPost>& history,
                                         CycleClaims& claims, std::vector<QueuedPost>& post_queue) {
  if (findings.entries.empty()) return record_findings(history, claims, findings);
  std::optional<PrevPost> before;
  if (findings.plan->update) before = history[*findings.plan->update];
  const std::optional<std::size_t> record = record_findings(history, claims, findings);
  const auto& items = findings.document.items;
  for (std::size_t i = 0; i < findings.entries.size(); ++i) {
    const FeedEntry& entry = items[findings.entries[i]];
    PrevPost after{findings.document.title, entry.url};
    post_queue.push_back(QueuedPost{compose_post(entry, findings.document, std::move(findings.links[i]),
                                                 community_id, token, settings, feed, language_id),
                                    position, *record, before, after});
    // The next entry of the run is sent after this one: should it not be
    // accepted, the record goes back to this entry.
    before = std::move(after);
  }
  return record;
}

std::string post_body(const Settings& settings) {
  return "[Reddit](" + settings.reddit_url + ")\n\n[Discord](" + settings.discord_url + ")";
}

lemmy::CreatePost compose_post(const FeedEntry& entry, const FeedData& document, url::Url url,
                               std::int32_t community_id, const std::string& token, const Settings& settings,
                               const FeedSetting& feed, std::int32_t language_id) {
  const EntryValues values = entry_values(entry, document, url);
  lemmy::CreatePost post;
  std::string title = feed.title ? render_title(feed.title->text, values) : entry.title;
  // A template that gives less than Lemmy takes (an empty {author}, say)
  // would have the post refused for good and its entry lost: the entry's own
  // title stands in.
  if (feed.title && lemmy::trimmed_length(title) < 3) title = entry.title;
  post.name = lemmy::fit_title(title);
  post.community_id = community_id;
  post.url = std::move(url);
  if (const PostTemplate* body = body_template(feed, settings)) {
    // A template that gives no text ("" among them) makes a post without a body.
    if (std::string text = render_body(*body, values); !text.empty()) post.body = std::move(text);
  } else {
    post.body = post_body(settings);
  }
  post.honeypot = std::nullopt;
  post.nsfw = feed.nsfw.value_or(false);
  post.language_id = language_id;
  if (feed.thumbnail.value_or(false)) post.custom_thumbnail = thumbnail_of(entry);
  post.auth = token;
  return post;
}

void run(const Settings& settings) {
  auto last_reload = Clock::now();
  hold_directory_lock();
  auto connected = connect(settings);

  Bot bot{.secrets = load_secrets(),
          .config = load_config(settings.communities),
          .post_history = load_post_history()};
  // Paced posts wait across cycles, and posts.json records each one's entry
  // only once it is sent.
  const bool hold_records = settings.max_posts_per_hour.has_value();
  bot.outbox = load_outbox(bot.post_history, hold_records);
  keep_out_of_reports(bot.secrets.lemmy.password);
  if (const auto& totp = bot.secrets.lemmy.totp_secret) {
    keep_out_of_reports(totp->text);
    keep_out_of_reports(totp->key);
  }
  print(bot.secrets.lemmy.username + "\n");
  if (!connected) fatal(connected.error());
  Instance& instance = *connected;
  bot.auth_token = start_token(instance, bot.secrets);
  bot.community_directory.replace(load_communities(instance, bot.auth_token));
  bot.feed_languages = load_feed_languages(instance, bot);
  const journal::Notifier service_manager;
  service_manager.ready();
  // Product output kept on purpose: the start-up has always printed this line
  // once, and whoever watches the console knows it.
  print("TODO: Etag list\n");

  for (;;) {
    const auto cycle_start = Clock::now();
    clear_screen();
    print(schedule::started_line(cycle_start));

    if (schedule::reload_due(last_reload, cycle_start)) {
      last_reload = cycle_start;
      bot.config = load_config(settings.communities);
      bot.community_directory.replace(load_communities(instance, bot.auth_token));
      bot.feed_languages = load_feed_languages(instance, bot);
    }

    // Posts of an earlier run or cycle that are not settled go first (a start
    // after a kill or a lost answer), before the feed checks decide anything
    // new; paced posts only when their turn has come.
    SubmissionResult earlier;
    if (!bot.outbox.entries.empty()) earlier = submit_outbox(instance, bot, Clock::now());
    if (earlier.stop) stop_after(instance, *earlier.stop);

    // Until the save, a stop loses nothing: posts.json holds the last cycle's.
    std::vector<QueuedPost> post_queue;
    CycleClaims claims;
    for (std::size_t i = 0; i < bot.config.feeds.size() && !stop_requested(); ++i)
      check_feed(instance, bot.config.feeds[i], i, bot, post_queue, claims);
    if (stop_requested()) end_on_stop_signal();
    if (post_queue.empty()) {
      save_post_history_beside(bot.post_history, bot.outbox);
    } else {
      // The outbox first: from then on a kill loses no entry posts.json records.
      for (QueuedPost& queued : post_queue)
        bot.outbox.entries.push_back(
            outbox_entry(std::move(queued.post), queued.record, std::move(queued.before),
                         hold_records ? std::optional(std::move(queued.after)) : std::nullopt));
      save_post_history_with_outbox(bot.post_history, bot.outbox);
    }

    // Paced posts whose turn comes after this cycle's end wait for a later one.
    SubmissionResult sent = submit_outbox(instance, bot, cycle_start + schedule::minimum_cycle);
    if (sent.stop) stop_after(instance, *sent.stop);
    service_manager.status(cycle_status(cycle_start, bot.config.feeds.size(),
                                        earlier.accepted + sent.accepted, earlier.refused + sent.refused));

    if (!schedule::wait_for_cycle_end(cycle_start, Clock::now, pause_unless_stopped)) end_on_stop_signal();
  }
}

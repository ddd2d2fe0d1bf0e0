#include "driver/bot.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "driver/console.h"
#include "driver/fatal.h"
#include "driver/files.h"
#include "driver/journal.h"
#include "driver/stop_signal.h"
#include "driver/token_file.h"
#include "url/url.h"

namespace {

using schedule::Clock;

// ---- Titles --------------------------------------------------------------

// The length of the UTF-8 sequence that `lead` starts (the text is valid UTF-8).
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

char32_t scalar_at(std::string_view text, std::size_t at, std::size_t length) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  switch (length) {
    case 1:
      return byte(0);
    case 2:
      return (char32_t{byte(0)} & 0x1F) << 6 | (byte(1) & 0x3F);
    case 3:
      return (char32_t{byte(0)} & 0x0F) << 12 | (char32_t{byte(1)} & 0x3F) << 6 | (byte(2) & 0x3F);
    default:
      return (char32_t{byte(0)} & 0x07) << 18 | (char32_t{byte(1)} & 0x3F) << 12 |
             (char32_t{byte(2)} & 0x3F) << 6 | (byte(3) & 0x3F);
  }
}

// Unicode's White_Space, what Lemmy's trim removes.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The length of `title` in scalar values with white space at both ends
// trimmed, as Lemmy measures a title (the text is valid UTF-8).
std::size_t trimmed_length(std::string_view title) {
  std::size_t count = 0, trailing = 0;
  bool started = false;
  for (std::size_t at = 0; at < title.size();) {
    const std::size_t length = sequence_length(static_cast<unsigned char>(title[at]));
    const bool white = is_white_space(scalar_at(title, at, length));
    if (!white) started = true;
    if (started) {
      ++count;
      trailing = white ? trailing + 1 : 0;
    }
    at += length;
  }
  return count - trailing;
}

// ---- The stops -----------------------------------------------------------

[[noreturn]] void end_on_stop_signal() {
  report("Stopped by " + std::string(stop_signal_name()), Severity::info);
  std::_Exit(0);
}

// A failed login ends the bot: the reason when the instance refused it, the
// status on standard output, then the stop message.
[[noreturn]] void stop_on_login_failure(const LoginFailure& failure) {
  if (failure.refused_status) {
    report(refused_login_line(failure));
    if (auto hint = refused_login_hint(failure)) report(*hint, Severity::warning);
    print("Error Code: " + std::to_string(*failure.refused_status) + "\n");
  }
  fatal(failure.message);
}

std::string login(Instance& instance, const Secrets& secrets) {
  auto token = request_login(instance, secrets);
  if (!token) {
    if (stop_requested()) end_on_stop_signal();
    stop_on_login_failure(token.error());
  }
  keep_out_of_reports(*token);
  return std::move(*token);
}

// A login's token kept in token.json for the next start, when the settings
// say so; a failure to keep it is a warning, and the next start logs in.
void keep_for_next_start(const Settings& settings, const Secrets& secrets, const std::string& token) {
  if (!settings.keep_token) return;
  if (auto problem = write_kept_token(settings.instance_url, secrets.lemmy.username, token))
    report(*problem, Severity::warning);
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

std::vector<CommunityDirectory::Entry> load_communities(Instance& instance, const std::string& token) {
  auto entries = request_communities(instance, token);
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
  auto site = request_site(instance, bot.auth_token);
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
  std::string line = "Feed " + api::redacted(feed.feed_url) + " was skipped: " +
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
  report(visible("Feed " + api::redacted(feed.feed_url) + " answered with status " +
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
    report("Feed " + api::redacted(feed.feed_url) + " was skipped: " + *language.problem, Severity::warning);
    pause_unless_stopped(schedule::feed_pause);
    return;
  }
  const auto known = bot.feed_validators.find(feed.feed_url);
  auto findings = inspect_feed(*instance.client, feed, bot.post_history, claims, settings,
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
  } else if (findings->entries.empty()) {
    record_findings(bot.post_history, claims, *findings);
  } else {
    const std::int32_t community_id = bot.community_directory.lookup(feed.communities.chapter.name);
    std::optional<PrevPost> before;
    if (findings->plan->update) before = bot.post_history[*findings->plan->update];
    const std::size_t record = *record_findings(bot.post_history, claims, *findings);
    const auto& items = findings->document.items;
    for (std::size_t i = 0; i < findings->entries.size(); ++i) {
      const FeedEntry& entry = items[findings->entries[i]];
      post_queue.push_back(QueuedPost{compose_post(entry, findings->document, std::move(findings->links[i]),
                                                   community_id, bot.auth_token, settings, feed, language.id),
                                      position, record, before});
      // The next entry of the run is sent after this one: should it not be
      // accepted, the record goes back to this entry.
      before = PrevPost{findings->document.title, entry.url};
    }
  }
  pause_unless_stopped(schedule::feed_pause);
}

// ---- The submission ------------------------------------------------------

// Why the submission ends the bot: a request without an answer, a failed
// login, or a stop signal.
struct SubmissionStop {
  std::string message;
  std::optional<LoginFailure> login;
};

struct Submission {
  PostOutcome outcome = PostOutcome::accepted;
  std::optional<SubmissionStop> stop;
};

std::string quoted_title(const lemmy::CreatePost& post) { return "Post \"" + visible(post.name) + "\""; }

// Sends one post until the instance accepts it or refuses it: a rate limit
// is waited out (schedule::rate_limit_waits) and a 401 logs in again once
// (at most every schedule::relogin_interval). Every refusal is reported.
Submission submit_post(Instance& instance, Bot& bot, lemmy::CreatePost& post) {
  const Settings& settings = *instance.settings;
  bool logged_in_again = false;
  for (std::size_t attempt = 0;;) {
    post.auth = bot.auth_token;
    auto response = instance.client->send(post_request(instance, post, bot.auth_token));
    if (!response)
      return {PostOutcome::not_accepted, SubmissionStop{response.error().message(), std::nullopt}};
    const int status = response->status();
    if (status == 200) {
      response->discard();
      return {PostOutcome::accepted, std::nullopt};
    }
    const std::optional<std::string> code = api::error_code(*response, bot.auth_token);
    const bool rate_limited = status == 429 || code == "rate_limit_error";
    if (rate_limited && attempt < schedule::rate_limit_waits.size()) {
      const auto wait = schedule::rate_limit_waits[attempt++];
      report(
          quoted_title(post) + " is rate limited; sending it again in " + std::to_string(wait.count()) + " s",
          Severity::warning);
      if (!pause_unless_stopped(wait)) return {PostOutcome::not_accepted, SubmissionStop{}};
      continue;
    }
    if (status == 401) {
      if (!settings.token_header && !bot.hinted_at_settings) {
        bot.hinted_at_settings = true;
        report(std::string(newer_instance_hint), Severity::warning);
      }
      const auto now = Clock::now();
      if (!logged_in_again && (!bot.last_relogin || now - *bot.last_relogin >= schedule::relogin_interval)) {
        logged_in_again = true;
        auto token = request_login(instance, bot.secrets);
        if (!token) return {PostOutcome::not_accepted, SubmissionStop{token.error().message, token.error()}};
        keep_out_of_reports(*token);
        bot.auth_token = std::move(*token);
        bot.last_relogin = now;
        keep_for_next_start(settings, bot.secrets, bot.auth_token);
        continue;
      }
    }
    report(quoted_title(post) + " was refused: status " + std::to_string(status) +
           (code ? ", " + visible(*code) : ""));
    const bool for_good = status >= 400 && status < 500 && status != 401 && !rate_limited;
    return {for_good ? PostOutcome::refused : PostOutcome::not_accepted, std::nullopt};
  }
}

// What became of the cycle's queue: per post, whether it was kept (accepted,
// or refused for good), the counts of the posts accepted and refused, and
// why the bot must stop, if it must.
struct SubmissionResult {
  std::vector<bool> kept;
  std::size_t accepted = 0;
  std::size_t refused = 0;
  std::optional<SubmissionStop> stop;
};

// Sends the queued posts in order. A post not accepted holds back the later
// posts of its feed, which would otherwise come out of order; a stop leaves
// every later post unsent.
SubmissionResult submit_posts(Instance& instance, Bot& bot, std::vector<QueuedPost>& post_queue) {
  SubmissionResult result;
  result.kept.assign(post_queue.size(), true);
  std::vector<std::size_t> held_back_feeds;
  const auto stop_at = [&](std::size_t i, SubmissionStop stop) {
    std::fill(result.kept.begin() + static_cast<std::ptrdiff_t>(i), result.kept.end(), false);
    result.stop = std::move(stop);
    return std::move(result);
  };
  for (std::size_t i = 0; i < post_queue.size(); ++i) {
    QueuedPost& queued = post_queue[i];
    if (stop_requested()) return stop_at(i, SubmissionStop{});
    if (std::find(held_back_feeds.begin(), held_back_feeds.end(), queued.feed) != held_back_feeds.end()) {
      result.kept[i] = false;
      continue;
    }
    print("Posting: " + visible(queued.post.name) + "\n");
    Submission sent = submit_post(instance, bot, queued.post);
    if (sent.stop) return stop_at(i, std::move(*sent.stop));
    if (sent.outcome == PostOutcome::accepted) {
      ++result.accepted;
      continue;
    }
    ++result.refused;
    if (sent.outcome == PostOutcome::not_accepted) {
      result.kept[i] = false;
      held_back_feeds.push_back(queued.feed);
    }
  }
  return result;
}

// "Cycle at 07:05:09 UTC: 12 feeds, 2 posted, 0 refused", the service's status.
std::string cycle_status(schedule::TimePoint cycle_start, std::size_t feeds, const SubmissionResult& result) {
  return "Cycle at " + schedule::utc_time_of_day(cycle_start) + " UTC: " + std::to_string(feeds) +
         " feeds, " + std::to_string(result.accepted) + " posted, " + std::to_string(result.refused) +
         " refused";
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

std::string fit_title(std::string_view title) {
  std::string fitted(title);
  std::replace(fitted.begin(), fitted.end(), '\n', ' ');
  // The trimmed title's bounds and its length in scalar values.
  std::size_t begin = fitted.size(), end = 0, count = 0, cut = std::string::npos;
  std::vector<std::size_t> starts;
  for (std::size_t at = 0; at < fitted.size();) {
    const std::size_t length = sequence_length(static_cast<unsigned char>(fitted[at]));
    if (!is_white_space(scalar_at(fitted, at, length))) {
      if (begin == fitted.size()) begin = at;
      end = at + length;
    }
    starts.push_back(at);
    at += length;
  }
  if (begin >= end) return fitted;
  for (std::size_t at : starts) {
    if (at < begin || at >= end) continue;
    if (count == 199) cut = at;
    ++count;
  }
  if (count <= 200) return fitted;
  return fitted.substr(begin, cut - begin) + "\u2026";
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
  if (feed.title && trimmed_length(title) < 3) title = entry.title;
  post.name = fit_title(title);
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

  Bot bot{load_secrets(), load_config(settings.communities), load_post_history(), {}, {}, std::nullopt, {},
          false};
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

    // Until the save, a stop loses nothing: posts.json holds the last cycle's.
    std::vector<QueuedPost> post_queue;
    CycleClaims claims;
    for (std::size_t i = 0; i < bot.config.feeds.size() && !stop_requested(); ++i)
      check_feed(instance, bot.config.feeds[i], i, bot, post_queue, claims);
    if (stop_requested()) end_on_stop_signal();
    save_post_history(bot.post_history);

    SubmissionResult sent = submit_posts(instance, bot, post_queue);
    if (std::find(sent.kept.begin(), sent.kept.end(), false) != sent.kept.end()) {
      bot.post_history = put_back(std::move(bot.post_history), post_queue, sent.kept);
      save_post_history(bot.post_history);
    }
    if (sent.stop) {
      if (stop_requested()) end_on_stop_signal();
      if (sent.stop->login) stop_on_login_failure(*sent.stop->login);
      fatal(sent.stop->message);
    }
    service_manager.status(cycle_status(cycle_start, bot.config.feeds.size(), sent));

    if (!schedule::wait_for_cycle_end(cycle_start, Clock::now, pause_unless_stopped)) end_on_stop_signal();
  }
}

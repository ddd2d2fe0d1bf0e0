#include "driver/submission.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "driver/console.h"
#include "driver/outbox.h"
#include "driver/stop_signal.h"
#include "driver/token_file.h"
#include "lemmy/messages.h"

namespace {

using schedule::Clock;

std::string quoted_title(const lemmy::CreatePost& post) { return "Post \"" + visible(post.name) + "\""; }

struct Attempt {
  PostOutcome outcome = PostOutcome::accepted;
  std::optional<SubmissionStop> stop;
};

// The entries of the pass that outbox.json still holds: all but the settled.
Outbox unsettled(const std::vector<OutboxEntry>& entries, const std::vector<Fate>& fates,
                 std::optional<std::int64_t> last_sent) {
  Outbox outbox{.entries = {}, .post_history = std::nullopt, .last_sent = last_sent};
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (fates[i] != Fate::settled) outbox.entries.push_back(entries[i]);
  return outbox;
}

// Sends `entry` until the instance accepts it or refuses it: a rate limit is
// waited out (schedule::rate_limit_waits) and a 401 logs in again once (at
// most every schedule::relogin_interval). Every refusal is reported. `save`
// writes the outbox as it stands; it runs before each sending (the entry is
// marked sent) and after each answer that says the post was not made (the
// entry gets a new key), so that a kill at any moment leaves the entry as it
// must be found at the next start. `resend`: the entry's key went out
// before without an answer.
template <class Save>
Attempt submit_entry(Instance& instance, Bot& bot, OutboxEntry& entry, bool resend, const Save& save) {
  const Settings& settings = *instance.settings;
  bool logged_in_again = false;
  for (std::size_t attempt = 0;;) {
    if (entry.state == OutboxState::unsent) {
      entry.state = OutboxState::sent;
      save();
    }
    const lemmy::PostAnswer answer =
        instance.lemmy.post(entry.post, bot.auth_token, entry.idempotency_key, resend);
    using lemmy::PostVerdict;
    if (answer.verdict == PostVerdict::unknown)
      return {PostOutcome::unknown, SubmissionStop{answer.failure, std::nullopt}};
    if (answer.verdict == PostVerdict::accepted) return {};
    if (answer.verdict == PostVerdict::made_already) {
      report(quoted_title(entry.post) + " was made already: the instance knows its Idempotency-Key",
             Severity::info);
      return {};
    }
    // The instance answered: the post was not made. Sent again, it is a new
    // request with a new key (Lemmy 1.0 keeps a key whatever it answered).
    const auto renew = [&] {
      entry.state = OutboxState::unsent;
      entry.idempotency_key = new_idempotency_key();
      resend = false;
      save();
    };
    if (answer.verdict == PostVerdict::rate_limited && attempt < schedule::rate_limit_waits.size()) {
      renew();
      const auto wait = schedule::rate_limit_waits[attempt++];
      report(quoted_title(entry.post) + " is rate limited; sending it again in " +
                 std::to_string(wait.count()) + " s",
             Severity::warning);
      if (!pause_unless_stopped(wait)) return {PostOutcome::not_accepted, SubmissionStop{}};
      continue;
    }
    if (answer.verdict == PostVerdict::token_refused) {
      if (!settings.token_header && !bot.hinted_at_settings) {
        bot.hinted_at_settings = true;
        report(std::string(newer_instance_hint), Severity::warning);
      }
      const auto now = Clock::now();
      if (!logged_in_again && (!bot.last_relogin || now - *bot.last_relogin >= schedule::relogin_interval)) {
        logged_in_again = true;
        renew();
        auto token = instance.lemmy.login(account_of(bot.secrets));
        if (!token) return {PostOutcome::not_accepted, SubmissionStop{token.error().message, token.error()}};
        keep_out_of_reports(*token);
        bot.auth_token = std::move(*token);
        bot.last_relogin = now;
        keep_for_next_start(settings, bot.secrets, bot.auth_token);
        continue;
      }
    }
    report(quoted_title(entry.post) + " was refused: " + instance.lemmy.refusal(answer.status, answer.code));
    if (answer.verdict == PostVerdict::refused) return {PostOutcome::refused, std::nullopt};
    renew();
    return {PostOutcome::not_accepted, std::nullopt};
  }
}

// Looks for an entry that was sent without an answer; nullopt when it is not
// on the instance and is to be sent again.
std::optional<Attempt> look_for(Instance& instance, Bot& bot, const OutboxEntry& entry) {
  auto found = instance.lemmy.find_own_post(bot.auth_token, bot.account, entry.post);
  if (!found) {
    if (stop_requested()) return Attempt{PostOutcome::unknown, SubmissionStop{}};
    return Attempt{
        PostOutcome::unknown,
        SubmissionStop{quoted_title(entry.post) + " could not be looked up: " + found.error(), std::nullopt}};
  }
  if (!*found) return std::nullopt;
  report(quoted_title(entry.post) + " is on the instance already; it is not sent again", Severity::info);
  return Attempt{};
}

std::int64_t unix_seconds(Clock::time_point at) {
  return std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
}

// The wait before the next post under FEEDPOSTER_MAX_POSTS_PER_HOUR: what is
// left of 3600/N s (rounded up) since the last post was made. A clock that
// went back since then waits the whole interval, never longer.
std::chrono::seconds pacing_wait(std::uint32_t posts_per_hour, std::int64_t last_sent,
                                 Clock::time_point now) {
  const std::int64_t interval = (3600 + posts_per_hour - 1) / posts_per_hour;
  const std::int64_t since = unix_seconds(now) - last_sent;
  if (since < 0) return std::chrono::seconds(interval);
  return std::chrono::seconds(since >= interval ? 0 : interval - since);
}

// The entries that stay in the outbox: those that may be on the instance,
// and those that wait their turn under FEEDPOSTER_MAX_POSTS_PER_HOUR.
std::vector<OutboxEntry> open_entries(const std::vector<OutboxEntry>& entries,
                                      const std::vector<Fate>& fates) {
  std::vector<OutboxEntry> open;
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (fates[i] == Fate::open) open.push_back(entries[i]);
  return open;
}

}  // namespace

SubmissionResult submit_outbox(Instance& instance, Bot& bot, Clock::time_point pace_until) {
  SubmissionResult result;
  std::vector<OutboxEntry>& entries = bot.outbox.entries;
  std::vector<Fate> fates(entries.size(), Fate::waiting);
  const auto save = [&] { save_outbox(unsettled(entries, fates, bot.outbox.last_sent)); };
  const std::optional<std::uint32_t> pace = instance.settings->max_posts_per_hour;
  std::vector<std::int64_t> held_back;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (stop_requested()) {
      result.stop = SubmissionStop{};
      break;
    }
    OutboxEntry& entry = entries[i];
    if (std::find(held_back.begin(), held_back.end(), entry.record) != held_back.end()) {
      fates[i] = entry.state == OutboxState::sent ? Fate::open : Fate::given_back;
      continue;
    }
    const bool resend = entry.state == OutboxState::sent;
    std::optional<Attempt> attempt;
    if (resend) attempt = look_for(instance, bot, entry);
    const bool sending = !attempt;
    if (sending && pace && bot.outbox.last_sent) {
      const auto now = Clock::now();
      const auto wait = pacing_wait(*pace, *bot.outbox.last_sent, now);
      if (wait.count() > 0) {
        if (bot.reported_wait != entry.idempotency_key) {
          bot.reported_wait = entry.idempotency_key;
          report(quoted_title(entry.post) + " waits " + std::to_string(wait.count()) +
                     " s: FEEDPOSTER_MAX_POSTS_PER_HOUR=" + std::to_string(*pace),
                 Severity::info);
        }
        // A turn after `pace_until`, or a stop during the wait: this entry
        // and the later ones stay in the outbox as they are, for a later pass
        // or the next start.
        const bool later = now + wait > pace_until;
        if (later || !pause_unless_stopped(wait)) {
          for (std::size_t j = i; j < entries.size(); ++j)
            if (fates[j] == Fate::waiting) fates[j] = Fate::open;
          if (!later) result.stop = SubmissionStop{};
          break;
        }
      }
    }
    if (sending) {
      print("Posting: " + visible(entry.post.name) + "\n");
      attempt = submit_entry(instance, bot, entry, resend, save);
      if (pace && attempt->outcome == PostOutcome::accepted)
        bot.outbox.last_sent = unix_seconds(Clock::now());
    }
    switch (attempt->outcome) {
      case PostOutcome::accepted:
        ++result.accepted;
        fates[i] = Fate::settled;
        break;
      case PostOutcome::refused:
        ++result.refused;
        fates[i] = Fate::settled;
        break;
      case PostOutcome::not_accepted:
        ++result.refused;
        fates[i] = Fate::given_back;
        held_back.push_back(entry.record);
        break;
      case PostOutcome::unknown:
        fates[i] = Fate::open;
        break;
    }
    if (fates[i] == Fate::settled) {
      // A post that held its record back writes it now.
      if (entry.after)
        save_post_history_with_outbox(bot.post_history, unsettled(entries, fates, bot.outbox.last_sent));
      else
        save();
    }
    if (attempt->stop) {
      result.stop = std::move(attempt->stop);
      break;
    }
  }
  // What was not tried: given back, unless it may be on the instance already.
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (fates[i] == Fate::waiting)
      fates[i] = entries[i].state == OutboxState::sent ? Fate::open : Fate::given_back;
  if (std::find(fates.begin(), fates.end(), Fate::given_back) == fates.end()) {
    // outbox.json already holds just the open entries.
    entries = open_entries(entries, fates);
    return result;
  }
  GivenBack back = give_back(std::move(bot.post_history), entries, fates);
  bot.post_history = std::move(back.post_history);
  bot.outbox.entries = std::move(back.entries);
  save_post_history_with_outbox(bot.post_history, bot.outbox);
  return result;
}

GivenBack give_back(std::vector<PrevPost> post_history, const std::vector<OutboxEntry>& entries,
                    const std::vector<Fate>& fates) {
  const std::size_t records = post_history.size();
  std::vector<QueuedPost> queue(entries.size());
  std::vector<bool> kept(entries.size());
  // Per record, the first entry given back decides, as in put_back: a record
  // appended for it goes.
  std::vector<bool> decided(records, false), removed(records, false);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    queue[i].record = static_cast<std::size_t>(std::max<std::int64_t>(entries[i].record, 0));
    queue[i].before = entries[i].before;
    kept[i] = fates[i] != Fate::given_back;
    const std::size_t r = queue[i].record;
    if (!kept[i] && r < records && !decided[r]) {
      decided[r] = true;
      removed[r] = !entries[i].before;
    }
  }
  GivenBack back{put_back(std::move(post_history), queue, kept), open_entries(entries, fates)};
  for (OutboxEntry& entry : back.entries) {
    std::int64_t below = 0;
    for (std::size_t r = 0; r < records && static_cast<std::int64_t>(r) < entry.record; ++r)
      below += removed[r];
    entry.record -= below;
  }
  return back;
}

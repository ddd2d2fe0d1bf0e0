/*
 * Logs in to the instance, then repeats a cycle that turns new feed entries into posts. run owns
 * the one Bot and hands it to check_feed for each configured feed; check_feed asks plan_entry what
 * to do, then changes the post history in memory and adds to the post queue. After the feeds, the
 * history is saved and submit_posts sends the queue. Login comes before the community directory is
 * loaded, because loading needs the token. Failed calls end in fatal, so callers get no error to
 * handle.
 */
#include "bot.h"

#include <algorithm>
#include <thread>

#include "build_settings.h"
#include "console.h"
#include "fatal.h"
#include "http/client.h"
#include "schedule.h"
#include "url/url.h"

namespace {

// Plain concatenation: the path brings its own leading slash.
std::string api_url(std::string_view path) { return std::string(build_settings::instance_url) + std::string(path); }

bool claimed(std::span<const std::size_t> claims, std::size_t index) {
  return std::find(claims.begin(), claims.end(), index) != claims.end();
}

}  // namespace

std::string login(const Secrets& secrets) {
  const lemmy::Login message{secrets.lemmy.username, secrets.lemmy.password};
  auto request = http::Request::post(api_url("/api/v3/user/login"));
  request.json_record(message);

  auto response = http::CLIENT->send(std::move(request));
  if (!response) fatal(response.error().message());
  if (response->status() != 200) {
    print("Error Code: " + std::to_string(response->status()) + "\n");
    response->discard();
    fatal("JWT Token could not be acquired");
  }
  auto answer = response->json<lemmy::LoginResponse>();
  if (!answer) fatal(answer.error().message());
  // A 200 answer can still lack a token, so the field is tested before it is moved out.
  if (!answer->jwt) fatal("JWT Token could not be acquired");
  return std::move(*answer->jwt);
}

// One pass gathers both answers. The url test comes first and ignores titles and claims, so a
// record under another title still counts as posted. Example: with records 0 and 2 under the
// document's title and only record 0 holding an item's url, update is 0; if neither holds one, it
// is 2; if 0 is also claimed, it is 2.
EntryPlan plan_entry(const std::vector<PrevPost>& history, const FeedData& document,
                     std::span<const std::size_t> claims) {
  // front() needs at least one item; check_feed tests this before calling.
  const std::string& newest_url = document.items.front().url;
  EntryPlan plan;
  std::optional<std::size_t> last_with_title, last_with_item_url;
  for (std::size_t i = 0; i < history.size(); ++i) {
    const PrevPost& record = history[i];
    if (record.last_post_url == newest_url) {
      plan.already_posted = true;
      plan.matched = i;
    }
    if (record.title != document.title || claimed(claims, i)) continue;
    last_with_title = i;
    const bool holds_item_url = std::any_of(document.items.begin(), document.items.end(),
                                            [&](const FeedEntry& item) { return item.url == record.last_post_url; });
    if (holds_item_url) last_with_item_url = i;
  }
  // Stays unset for a posted entry, so its record is left as it is.
  if (!plan.already_posted) plan.update = last_with_item_url ? last_with_item_url : last_with_title;
  return plan;
}

std::string post_body() {
  return std::string("[Reddit](") + build_settings::reddit_url + ")\n\n[Discord](" + build_settings::discord_url +
         ")";
}

lemmy::CreatePost compose_post(const FeedEntry& entry, url::Url url, std::int32_t community_id,
                               const std::string& token) {
  lemmy::CreatePost post;
  post.name = entry.title;
  post.community_id = community_id;
  post.url = std::move(url);
  post.body = post_body();
  post.honeypot = std::nullopt;
  post.nsfw = false;
  post.language_id = 37;
  post.auth = token;
  return post;
}

void check_feed(const FeedSetting& feed, Bot& bot, std::vector<lemmy::CreatePost>& post_queue,
                CycleClaims& claims) {
  auto response = http::CLIENT->send(http::Request::get(feed.feed_url));
  if (!response) fatal(response.error().message());
  auto text = response->text();
  if (!text) fatal(text.error().message());
  auto document = json::read<FeedData>(*text);
  if (!document)
    fatal("ERROR: feed " + http::redact_url(feed.feed_url) + " could not be parsed:\n\n" + document.error().report());

  // A feed without items has no newest entry: nothing to post or record.
  if (!document->items.empty()) {
    const FeedEntry& newest = document->items.front();
    const EntryPlan plan = plan_entry(bot.post_history, *document, claims);
    if (plan.already_posted) {
      // A posted entry claims its record too; otherwise a later feed with the same title could
      // overwrite it in this cycle.
      claims.push_back(*plan.matched);
    } else {
      const std::int32_t community_id = bot.community_directory.lookup(to_string(feed.communities.chapter));
      // Parsed without a base, so a relative link in the feed stops the process here, before
      // anything is queued or recorded.
      auto link = url::parse(newest.url);
      if (!link)
        fatal("ERROR: the newest entry of feed " + http::redact_url(feed.feed_url) +
              " has no valid absolute URL: \"" + newest.url + "\"");
      post_queue.push_back(compose_post(newest, std::move(*link), community_id, bot.auth_token));

      PrevPost record{document->title, newest.url};
      if (plan.update) {
        // Overwriting in place or appending keeps all earlier indexes valid, which the claims rely
        // on.
        bot.post_history[*plan.update] = std::move(record);
        claims.push_back(*plan.update);
      } else {
        bot.post_history.push_back(std::move(record));
        claims.push_back(bot.post_history.size() - 1);
      }
    }
  }
  std::this_thread::sleep_for(schedule::feed_pause);
}

void submit_posts(const std::vector<lemmy::CreatePost>& post_queue) {
  for (const auto& post : post_queue) {
    print("Posting: " + post.name + "\n");
    auto request = http::Request::post(api_url("/api/v3/post"));
    request.json_record(post);
    auto response = http::CLIENT->send(std::move(request));
    if (!response) fatal(response.error().message());
    // The body is dropped unread; only a failed send stops the queue.
    response->discard();
  }
}

void run() {
  using schedule::Clock;
  auto last_reload = Clock::now();

  Bot bot{Secrets::load(), Config::load(), PrevPost::load(), {}, {}};
  print(bot.secrets.lemmy.username + "\n");
  bot.auth_token = login(bot.secrets);
  bot.community_directory.load(bot.auth_token);
  print("TODO: Etag list\n");

  for (;;) {
    const auto cycle_start = Clock::now();
    // Terminal codes that clear the screen and put the cursor at row 1, column 1.
    print("\x1b[2J\x1b[1;1H");
    print(schedule::started_line(cycle_start));

    // The token and the post history are not reloaded; they live in memory from start-up on.
    if (schedule::reload_due(last_reload, cycle_start)) {
      last_reload = cycle_start;
      bot.config = Config::load();
      bot.community_directory.load(bot.auth_token);
    }

    std::vector<lemmy::CreatePost> post_queue;
    // Claims last one cycle. Kept longer, they would bar a feed from updating its own record at
    // its next new entry.
    CycleClaims claims;
    for (const FeedSetting& feed : bot.config.feeds) check_feed(feed, bot, post_queue, claims);
    // Saved before sending: if a send then stops the process, the entries are already recorded and
    // a restart does not queue them again.
    PrevPost::save(bot.post_history);
    submit_posts(post_queue);

    while (!schedule::cycle_over(cycle_start, Clock::now())) std::this_thread::sleep_for(schedule::wait_step);
  }
}

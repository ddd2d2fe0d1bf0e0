#include "driver/bot.h"

#include <thread>

#include "driver/build_settings.h"
#include "driver/console.h"
#include "driver/fatal.h"
#include "driver/files.h"
#include "driver/instance_calls.h"
#include "driver/schedule.h"
#include "http/client_options.h"
#include "http/environment.h"
#include "url/url.h"

std::unique_ptr<http::Client> build_client() {
  auto built =
      http::build_client(http::ClientOptions{.secret_query_names = {"auth"}}, http::process_environment());
  if (!built) fatal("build client: " + built.error());
  return std::move(*built);
}

std::string login(http::Client& client, const api::Endpoints& api, const Secrets& secrets) {
  auto token = request_login(client, api, secrets);
  if (!token) {
    if (token.error().refused_status)
      print("Error Code: " + std::to_string(*token.error().refused_status) + "\n");
    fatal(token.error().message);
  }
  return std::move(*token);
}

namespace {

// Sends one post until the instance accepts it or refuses it for another
// reason than its rate limit; a refusal is reported and the bot goes on.
void submit_post(http::Client& client, const api::Endpoints& api, const lemmy::CreatePost& post) {
  for (std::size_t attempt = 0;; ++attempt) {
    auto request = api::post_json(api.post, post);
    authorize(request, post.auth);
    auto response = client.send(std::move(request));
    if (!response) fatal(response.error().message());
    const int status = response->status();
    if (status == 200) {
      response->discard();
      return;
    }
    std::optional<std::string> code = api::error_code(*response, post.auth);
    if (code == "rate_limit_error" && attempt < schedule::rate_limit_waits.size()) {
      std::this_thread::sleep_for(schedule::rate_limit_waits[attempt]);
      continue;
    }
    report("Post \"" + visible(post.name) + "\" was refused: status " + std::to_string(status) +
           (code ? ", " + visible(*code) : ""));
    return;
  }
}

}  // namespace

std::vector<CommunityDirectory::Entry> load_communities(http::Client& client, const api::Endpoints& api,
                                                        const std::string& token) {
  auto entries = request_communities(client, api, token);
  if (!entries) fatal(entries.error());
  return std::move(*entries);
}

std::string post_body() {
  return std::string("[Reddit](") + build_settings::reddit_url + ")\n\n[Discord](" +
         build_settings::discord_url + ")";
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
  // English in Lemmy's default language table, which the instance uses.
  post.language_id = 37;
  post.auth = token;
  return post;
}

void check_feed(http::Client& client, const FeedSetting& feed, Bot& bot,
                std::vector<lemmy::CreatePost>& post_queue, CycleClaims& claims) {
  auto findings = inspect_feed(client, feed, bot.post_history, claims);
  if (!findings) fatal(findings.error().message);

  if (findings->plan && !findings->plan->already_posted) {
    const FeedEntry& newest = findings->document.items.front();
    const std::int32_t community_id = bot.community_directory.lookup(to_string(feed.communities.chapter));
    post_queue.push_back(compose_post(newest, std::move(*findings->link), community_id, bot.auth_token));
  }
  record_findings(bot.post_history, claims, *findings);
  std::this_thread::sleep_for(schedule::feed_pause);
}

void submit_posts(http::Client& client, const api::Endpoints& api,
                  const std::vector<lemmy::CreatePost>& post_queue) {
  for (const auto& post : post_queue) {
    print("Posting: " + visible(post.name) + "\n");
    submit_post(client, api, post);
  }
}

void run() {
  using schedule::Clock;
  auto last_reload = Clock::now();
  const auto endpoints = api::Endpoints::at(build_settings::instance_url);
  if (!endpoints)
    fatal("the instance URL is not an absolute URL: " + std::string(build_settings::instance_url));
  const api::Endpoints& api = *endpoints;

  Bot bot{load_secrets(), load_config(), load_post_history(), {}, {}};
  print(bot.secrets.lemmy.username + "\n");
  const std::unique_ptr<http::Client> client = build_client();
  bot.auth_token = login(*client, api, bot.secrets);
  bot.community_directory.replace(load_communities(*client, api, bot.auth_token));
  // Product output kept on purpose: the start-up has always printed this line
  // once, and whoever watches the console knows it.
  print("TODO: Etag list\n");

  for (;;) {
    const auto cycle_start = Clock::now();
    print("\x1b[2J\x1b[1;1H");
    print(schedule::started_line(cycle_start));

    if (schedule::reload_due(last_reload, cycle_start)) {
      last_reload = cycle_start;
      bot.config = load_config();
      bot.community_directory.replace(load_communities(*client, api, bot.auth_token));
    }

    std::vector<lemmy::CreatePost> post_queue;
    CycleClaims claims;
    for (const FeedSetting& feed : bot.config.feeds) check_feed(*client, feed, bot, post_queue, claims);
    save_post_history(bot.post_history);
    submit_posts(*client, api, post_queue);

    while (!schedule::cycle_over(cycle_start, Clock::now())) std::this_thread::sleep_for(schedule::wait_step);
  }
}

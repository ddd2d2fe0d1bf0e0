#include "driver/post_lookup.h"

#include <algorithm>

#include "driver/api_call.h"
#include "driver/console.h"
#include "lemmy/post_lookup.h"

namespace {

// The found posts that are the bot's in the post's community; on API v3 also
// of exactly the stored URL (the search matched it already; this holds the
// answer to it).
bool holds_own_post(const std::vector<lemmy::FoundPostView>& found, const OwnAccount& account,
                    std::int32_t community_id, const std::optional<std::string>& stored) {
  return std::any_of(found.begin(), found.end(), [&](const lemmy::FoundPostView& view) {
    const lemmy::FoundPost& p = view.post;
    return p.creator_id == account.person_id && p.community_id == community_id &&
           (!stored || p.url == stored);
  });
}

// The token in the query only where no header carries it, as in the other calls.
std::optional<std::string> token_in_query(const std::string& token, const Settings& settings) {
  if (settings.token_header) return std::nullopt;
  return token;
}

std::string refusal(int status, const std::optional<std::string>& code) {
  return "status " + std::to_string(status) + (code ? ", " + visible(*code) : "");
}

}  // namespace

std::expected<OwnAccount, std::string> own_account(const lemmy::GetSiteResponse& site) {
  if (!site.my_user) return std::unexpected("the site answer names no account: the token was not taken");
  // 0.x versions search posts by URL in API v3; 1.0 dropped that for API v4's post list.
  const bool v4 = site.version && !site.version->starts_with("0.");
  return OwnAccount{site.my_user->local_user_view.person.id, v4};
}

namespace {

// One look-up: the URL search for `stored` on API v3, else the v4 post list.
std::expected<bool, std::string> look_up(Instance& instance, const std::string& token,
                                         const OwnAccount& account, const lemmy::CreatePost& post,
                                         const std::optional<std::string>& stored) {
  const Settings& settings = *instance.settings;
  auto endpoint = url::parse(stored ? "/api/v3/search" : "/api/v4/post/list", &instance.api.site);
  if (!endpoint) return std::unexpected(std::string("the look-up has no URL"));
  http::Request request =
      stored ? api::get_query(*endpoint, lemmy::SearchUrl{"Url", *stored, post.community_id,
                                                          account.person_id, token_in_query(token, settings)})
             : api::get_query(*endpoint, lemmy::ListPostsByUrl{post.community_id, account.person_id,
                                                               std::string(post.url->href())});
  authorize(request, token, settings);
  auto response = instance.client->send(std::move(request));
  if (!response) return std::unexpected(response.error().message());
  if (const int status = response->status(); status != 200)
    return std::unexpected(refusal(status, api::error_code(*response, token)));
  if (!stored) {
    auto list = api::read_answer(*response, api::Body::text, lemmy::read_post_list_response);
    if (!list) return std::unexpected(api::client_message(list.error(), *response));
    return holds_own_post(list->items, account, post.community_id, std::nullopt);
  }
  auto found = api::read_answer(*response, api::Body::text, lemmy::read_search_response);
  if (!found) return std::unexpected(api::client_message(found.error(), *response));
  return holds_own_post(found->posts, account, post.community_id, stored);
}

}  // namespace

std::expected<bool, std::string> find_own_post(Instance& instance, const std::string& token,
                                               std::optional<OwnAccount>& account,
                                               const lemmy::CreatePost& post) {
  if (!post.url) return std::unexpected(std::string("the post has no URL to look for"));
  if (!account) {
    auto site = request_site(instance, token);
    if (!site) return std::unexpected(std::move(site.error()));
    auto mine = own_account(*site);
    if (!mine) return std::unexpected(std::move(mine.error()));
    account = *mine;
  }
  // API v4 cleans the URL itself.
  if (account->post_list_v4) return look_up(instance, token, *account, post, std::nullopt);
  // API v3 matches the URL as stored, in the form of this Lemmy or, when it
  // differs, of an older one.
  auto found = look_up(instance, token, *account, post, lemmy::stored_url(*post.url));
  if (!found || *found) return found;
  const std::optional<std::string> older = lemmy::older_stored_url(*post.url);
  if (!older) return false;
  return look_up(instance, token, *account, post, older);
}

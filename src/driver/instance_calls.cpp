#include "driver/instance_calls.h"

#include "config/config.h"
#include "driver/build_settings.h"
#include "driver/console.h"
#include "lemmy/messages.h"

namespace {

std::string answer_report(const api::AnswerFailure& failure) {
  if (const auto* transfer = std::get_if<http::Failure>(&failure)) return transfer->message();
  return std::get<json::Error>(failure).report();
}

// The first page of the instance's community list.
std::expected<std::vector<CommunityDirectory::Entry>, std::string> list_communities(
    http::Client& client, const api::Endpoints& api, const std::string& token) {
  lemmy::ListCommunities query;
  query.auth = token;
  auto request = api::get_query(api.community_list, query);
  authorize(request, token);
  auto response = client.send(std::move(request));
  if (!response) return std::unexpected(response.error().message());
  auto list = api::read_answer(*response, api::Body::text, lemmy::read_list_communities_response);
  if (!list) return std::unexpected(answer_report(list.error()));
  return CommunityDirectory::entries_of(*list);
}

// Whether a refused lookup says the instance has no community of that name:
// 0.19 answers 400 couldnt_find_community, newer versions 404.
bool not_found(int status, const std::optional<std::string>& code) {
  return status == 404 || code == "couldnt_find_community";
}

// One lookup per community name the configuration can name, in their order.
// A name the instance does not know has no entry; any other refusal (a rate
// limit, a proxy's 502) is a failure, so that no post goes to id 0 for it.
std::expected<std::vector<CommunityDirectory::Entry>, std::string> look_up_communities(
    http::Client& client, const api::Endpoints& api, const std::string& token) {
  std::vector<CommunityDirectory::Entry> entries;
  for (std::string_view name : json::EnumNames<LemmyCommunities>::names) {
    lemmy::GetCommunity query;
    query.name = std::string(name);
    query.auth = token;
    auto request = api::get_query(api.community, query);
    authorize(request, token);
    auto response = client.send(std::move(request));
    if (!response) return std::unexpected(response.error().message());
    if (const int status = response->status(); status != 200) {
      const std::optional<std::string> code = api::error_code(*response, token);
      if (not_found(status, code)) continue;
      return std::unexpected("Community \"" + std::string(name) + "\" could not be looked up: status " +
                             std::to_string(status) + (code ? ", " + visible(*code) : ""));
    }
    auto found = api::read_answer(*response, api::Body::text, lemmy::read_get_community_response);
    if (!found) return std::unexpected(answer_report(found.error()));
    entries.push_back({found->community_view.community.id, std::move(found->community_view.community.name)});
  }
  return entries;
}

}  // namespace

void authorize(http::Request& request, std::string_view token) {
  if constexpr (build_settings::token_header) request.header("Authorization", "Bearer " + std::string(token));
}

std::expected<std::string, LoginFailure> request_login(http::Client& client, const api::Endpoints& api,
                                                       const Secrets& secrets) {
  const std::string refused = "JWT Token could not be acquired";
  const lemmy::Login message{secrets.lemmy.username, secrets.lemmy.password};
  auto response = client.send(api::post_json(api.login, message));
  if (!response) return std::unexpected(LoginFailure{std::nullopt, response.error().message()});
  if (response->status() != 200) {
    const int status = response->status();
    response->discard();
    return std::unexpected(LoginFailure{status, refused});
  }
  auto answer = api::read_answer(*response, api::Body::bytes, lemmy::read_login_response);
  if (!answer)
    return std::unexpected(LoginFailure{std::nullopt, api::client_message(answer.error(), *response)});
  if (!answer->jwt) return std::unexpected(LoginFailure{std::nullopt, refused});
  return std::move(*answer->jwt);
}

std::expected<std::vector<CommunityDirectory::Entry>, std::string> request_communities(
    http::Client& client, const api::Endpoints& api, const std::string& token) {
  if constexpr (build_settings::community_lookup == build_settings::CommunityLookup::name)
    return look_up_communities(client, api, token);
  else
    return list_communities(client, api, token);
}

#include "check/instance.h"

#include "lemmy/messages.h"

namespace check {

// Each step below is the bot's login() and load_communities() (bot.cpp) with
// the stop turned into a returned report.

std::expected<std::string, std::string> try_login(http::Client& client, const api::Endpoints& api,
                                                  const Secrets& secrets) {
  const lemmy::Login message{secrets.lemmy.username, secrets.lemmy.password};
  auto response = client.send(api::post_json(api.login, message));
  if (!response) return std::unexpected(response.error().message());
  if (response->status() != 200) {
    const int status = response->status();
    response->discard();
    return std::unexpected("Error Code: " + std::to_string(status) + "\nJWT Token could not be acquired");
  }
  auto answer = api::read_answer(*response, api::Body::bytes, lemmy::read_login_response);
  if (!answer) return std::unexpected(api::client_message(answer.error(), *response));
  if (!answer->jwt) return std::unexpected(std::string("JWT Token could not be acquired"));
  return std::move(*answer->jwt);
}

std::expected<std::vector<CommunitiesVector::Entry>, std::string> try_load_communities(
    http::Client& client, const api::Endpoints& api, const std::string& token) {
  lemmy::ListCommunities query;
  query.auth = token;
  auto response = client.send(api::get_query(api.community_list, query));
  if (!response) return std::unexpected(response.error().message());
  auto list = api::read_answer(*response, api::Body::text, lemmy::read_list_communities_response);
  if (!list) {
    if (const auto* transfer = std::get_if<http::Failure>(&list.error()))
      return std::unexpected(transfer->message());
    return std::unexpected(std::get<json::Error>(list.error()).report());
  }
  return CommunitiesVector::entries_of(*list);
}

}  // namespace check

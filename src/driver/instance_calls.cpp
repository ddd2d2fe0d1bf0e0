#include "driver/instance_calls.h"

#include "driver/console.h"
#include "driver/stop_signal.h"
#include "http/client_options.h"
#include "http/environment.h"
#include "lemmy/messages.h"

namespace {

std::string answer_report(const api::AnswerFailure& failure) {
  if (const auto* transfer = std::get_if<http::Failure>(&failure)) return transfer->message();
  return std::get<json::Error>(failure).report();
}

// The token travels in the query only when no header carries it: the header
// is what Lemmy 0.19 and later read, and a URL ends up in access logs.
std::optional<std::string> token_in_query(const std::string& token, const Settings& settings) {
  if (settings.token_header) return std::nullopt;
  return token;
}

// Whether a reading error is a date-time with a zone ("...Z" or "...+01:00")
// where the older API writes none: the answer of Lemmy 0.19 or later.
bool zoned_date_time(std::string_view description) {
  constexpr std::string_view refusal = "\", expected a date-time without zone";
  const auto at = description.find(refusal);
  if (at == std::string_view::npos || at < 6) return false;
  const std::string_view end = description.substr(at - 6, 6);
  return end.ends_with('Z') || ((end[0] == '+' || end[0] == '-') && end[3] == ':');
}

// The first page of the instance's community list.
std::expected<std::vector<CommunityDirectory::Entry>, DirectoryFailure> list_communities(
    Instance& instance, const std::string& token) {
  lemmy::ListCommunities query;
  query.auth = token_in_query(token, *instance.settings);
  auto request = api::get_query(instance.api.community_list, query);
  authorize(request, token, *instance.settings);
  auto response = instance.client->send(std::move(request));
  if (!response) return std::unexpected(DirectoryFailure{response.error().message()});
  auto list = api::read_answer(*response, api::Body::text, lemmy::read_list_communities_response);
  if (!list) {
    const auto* document = std::get_if<json::Error>(&list.error());
    const bool zoned = document != nullptr && zoned_date_time(document->description);
    return std::unexpected(DirectoryFailure{answer_report(list.error()), zoned});
  }
  return CommunityDirectory::entries_of(*list);
}

// Whether a refused lookup says the instance has no community of that name:
// 0.19 answers 404 couldnt_find_community, 1.0 404 not_found; some versions
// answered 400 couldnt_find_community.
bool not_found(int status, const std::optional<std::string>& code) {
  return status == 404 || code == "couldnt_find_community";
}

// One lookup per community name the settings allow, in their order. A name
// the instance does not know has no entry; any other refusal (a rate limit,
// a proxy's 502) is a failure, so that no post goes to id 0 for it.
std::expected<std::vector<CommunityDirectory::Entry>, DirectoryFailure> look_up_communities(
    Instance& instance, const std::string& token) {
  std::vector<CommunityDirectory::Entry> entries;
  for (const std::string& name : instance.settings->communities) {
    lemmy::GetCommunity query;
    query.name = name;
    query.auth = token_in_query(token, *instance.settings);
    auto request = api::get_query(instance.api.community, query);
    authorize(request, token, *instance.settings);
    auto response = instance.client->send(std::move(request));
    if (!response) return std::unexpected(DirectoryFailure{response.error().message()});
    if (const int status = response->status(); status != 200) {
      const std::optional<std::string> code = api::error_code(*response, token);
      if (not_found(status, code)) continue;
      return std::unexpected(DirectoryFailure{"Community \"" + visible(name) +
                                              "\" could not be looked up: status " + std::to_string(status) +
                                              (code ? ", " + visible(*code) : "")});
    }
    auto found = api::read_answer(*response, api::Body::text, lemmy::read_get_community_response);
    if (!found) return std::unexpected(DirectoryFailure{answer_report(found.error())});
    // The directory is looked up by the configured name; a lookup of
    // name@instance answers with the bare name.
    entries.push_back({found->community_view.community.id, name});
  }
  return entries;
}

}  // namespace

std::expected<Instance, std::string> connect(const Settings& settings) {
  auto endpoints = api::Endpoints::at(settings.instance_url);
  if (!endpoints) return std::unexpected("the instance URL is not an absolute URL: " + settings.instance_url);
  http::ClientOptions options;
  options.max_body_bytes = settings.max_body_bytes;
  options.secret_query_names = api::secret_query_names();
  // A stop signal ends a request at once; what it leaves undone is put back.
  options.interrupted = stop_requested;
  auto client = http::build_client(options, http::process_environment());
  if (!client) return std::unexpected("build client: " + client.error());
  return Instance{std::move(*endpoints), std::move(*client), &settings};
}

void authorize(http::Request& request, std::string_view token, const Settings& settings) {
  if (settings.token_header) request.header("Authorization", "Bearer " + std::string(token));
}

std::expected<std::string, LoginFailure> request_login(Instance& instance, const Secrets& secrets) {
  const std::string refused = "JWT Token could not be acquired";
  const auto& account = secrets.lemmy;
  // Lemmy 1.0's tokens expire after a week unless the login asks to stay
  // logged in; 0.19 ignores the member. Builds for the older API send the
  // login as it always was.
  auto response =
      instance.settings->token_header
          ? instance.client->send(api::post_json(
                instance.api.login, lemmy::LoginStayingLoggedIn{account.username, account.password}))
          : instance.client->send(
                api::post_json(instance.api.login, lemmy::Login{account.username, account.password}));
  if (!response) return std::unexpected(LoginFailure{std::nullopt, response.error().message(), std::nullopt});
  if (const int status = response->status(); status != 200) {
    return std::unexpected(LoginFailure{status, refused, api::error_code(*response, account.password)});
  }
  auto answer = api::read_answer(*response, api::Body::bytes, lemmy::read_login_response);
  if (!answer)
    return std::unexpected(
        LoginFailure{std::nullopt, api::client_message(answer.error(), *response), std::nullopt});
  if (!answer->jwt) return std::unexpected(LoginFailure{std::nullopt, refused, std::nullopt});
  return std::move(*answer->jwt);
}

std::string refused_login_line(const LoginFailure& failure) {
  return "Login was refused: status " + std::to_string(failure.refused_status.value_or(0)) +
         (failure.code ? ", " + visible(*failure.code) : "");
}

std::expected<std::vector<CommunityDirectory::Entry>, DirectoryFailure> request_communities(
    Instance& instance, const std::string& token) {
  if (instance.settings->community_lookup == CommunityLookup::name)
    return look_up_communities(instance, token);
  return list_communities(instance, token);
}

std::expected<lemmy::GetSiteResponse, std::string> request_site(Instance& instance,
                                                                const std::string& token) {
  lemmy::GetSite query;
  query.auth = token_in_query(token, *instance.settings);
  auto request = api::get_query(instance.api.site, query);
  authorize(request, token, *instance.settings);
  auto response = instance.client->send(std::move(request));
  if (!response) return std::unexpected(response.error().message());
  if (const int status = response->status(); status != 200) {
    const std::optional<std::string> code = api::error_code(*response, token);
    return std::unexpected("The site could not be read: status " + std::to_string(status) +
                           (code ? ", " + visible(*code) : ""));
  }
  auto site = api::read_answer(*response, api::Body::text, lemmy::read_get_site_response);
  if (!site) return std::unexpected(answer_report(site.error()));
  return std::move(*site);
}

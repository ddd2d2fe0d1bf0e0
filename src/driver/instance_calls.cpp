#include "driver/instance_calls.h"

#include <algorithm>
#include <chrono>

#include "driver/console.h"
#include "driver/stop_signal.h"
#include "http/client_options.h"
#include "http/environment.h"
#include "lemmy/messages.h"
#include "lemmy/totp.h"

namespace {

using std::chrono::system_clock;

std::int64_t unix_seconds(system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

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

// Every page of API v4's community list, following its cursors (at most
// max_community_list_pages). Only the communities of the names the settings
// allow are kept, one per name: the last, which a lookup would give.
std::expected<std::vector<CommunityDirectory::Entry>, DirectoryFailure> list_communities_v4(
    Instance& instance, const std::string& token) {
  const std::vector<std::string>& names = instance.settings->communities;
  std::vector<CommunityDirectory::Entry> entries;
  std::optional<std::string> cursor;
  for (std::size_t page = 0; page < max_community_list_pages; ++page) {
    auto request = api::get_query(instance.api.community_list,
                                  lemmy::v4::ListCommunities{cursor, lemmy::v4::list_limit});
    authorize(request, token, *instance.settings);
    auto response = instance.client->send(std::move(request));
    if (!response) return std::unexpected(DirectoryFailure{response.error().message()});
    if (const int status = response->status(); status != 200) {
      const std::optional<std::string> code = api::error_code(*response, token);
      return std::unexpected(DirectoryFailure{"The community list could not be loaded: status " +
                                              std::to_string(status) + (code ? ", " + visible(*code) : "")});
    }
    auto list = api::read_answer(*response, api::Body::text, lemmy::v4::read_list_communities_response);
    if (!list) return std::unexpected(DirectoryFailure{answer_report(list.error())});
    for (auto& view : list->items) {
      if (std::find(names.begin(), names.end(), view.community.name) == names.end()) continue;
      std::erase_if(entries, [&](const auto& entry) { return entry.name == view.community.name; });
      entries.push_back({view.community.id, std::move(view.community.name)});
    }
    // The last page has no cursor after it; a cursor that names this page
    // again would never end.
    if (!list->next_page || list->items.empty() || list->next_page == cursor) break;
    cursor = std::move(list->next_page);
  }
  return entries;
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
  auto endpoints = api::Endpoints::at(settings.instance_url, lemmy::routes(settings.lemmy_api));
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
  // The code of two-factor login at `now`, for an account with a secret.
  const auto code_at = [&](system_clock::time_point now) -> std::optional<std::string> {
    if (!account.totp_secret) return std::nullopt;
    return lemmy::totp(account.totp_secret->key, unix_seconds(now));
  };
  // Lemmy 1.0's tokens expire after a week unless the login asks to stay
  // logged in; 0.19 ignores the member. Builds for the older API send the
  // login as it always was.
  const auto send = [&](std::optional<std::string> code) {
    if (instance.settings->token_header)
      return instance.client->send(
          api::post_json(instance.api.login,
                         lemmy::LoginStayingLoggedIn{account.username, account.password, std::move(code)}));
    return instance.client->send(api::post_json(
        instance.api.login, lemmy::Login{account.username, account.password, std::move(code)}));
  };
  auto response = send(code_at(system_clock::now()));
  if (!response) return std::unexpected(LoginFailure{std::nullopt, response.error().message(), std::nullopt});
  if (response->status() != 200) {
    std::optional<std::string> code = api::error_code(*response, account.password);
    // A code refused at the edge of its step, or by a clock a little off:
    // the next step's code, once.
    if (code == "incorrect_totp_token" && account.totp_secret) {
      const auto now = system_clock::now();
      const auto next_step = system_clock::time_point(std::chrono::seconds(
          (unix_seconds(now) / lemmy::totp_step_seconds + 1) * lemmy::totp_step_seconds));
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_step - now) +
                        std::chrono::milliseconds(200);
      if (!pause_unless_stopped(wait))
        return std::unexpected(
            LoginFailure{std::nullopt, "Stopped by " + std::string(stop_signal_name()), std::nullopt});
      response = send(code_at(system_clock::now()));
      if (!response)
        return std::unexpected(LoginFailure{std::nullopt, response.error().message(), std::nullopt});
      if (response->status() != 200) code = api::error_code(*response, account.password);
    }
    if (response->status() != 200) return std::unexpected(LoginFailure{response->status(), refused, code});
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

std::optional<std::string> refused_login_hint(const LoginFailure& failure) {
  if (failure.code == "missing_totp_token")
    return "Login needs a two-factor code: add totp_secret to the lemmy record of secrets.json (the secret= "
           "of the otpauth URL that Lemmy showed when two-factor login was turned on)";
  if (failure.code == "incorrect_totp_token")
    return "Two-factor codes of two successive steps were refused: check totp_secret in secrets.json (the "
           "secret= of the otpauth URL that Lemmy showed) and this machine's clock (the codes change every "
           "30 s)";
  return std::nullopt;
}

std::expected<std::vector<CommunityDirectory::Entry>, DirectoryFailure> request_communities(
    Instance& instance, const std::string& token) {
  if (instance.settings->community_lookup == CommunityLookup::name)
    return look_up_communities(instance, token);
  if (instance.settings->lemmy_api == lemmy::Api::v4) return list_communities_v4(instance, token);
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

http::Request post_request(const Instance& instance, const lemmy::CreatePost& post, std::string_view token) {
  auto request = instance.settings->lemmy_api == lemmy::Api::v4
                     ? api::post_json(instance.api.post, lemmy::v4::CreatePost::of(post))
                     : api::post_json(instance.api.post, post);
  authorize(request, token, *instance.settings);
  return request;
}

#include "lemmy/client.h"

#include <algorithm>
#include <thread>
#include <utility>
#include <variant>

#include "http/client_options.h"
#include "http/environment.h"
#include "json/query.h"
#include "json/reader.h"
#include "json/writer.h"
#include "lemmy/post_lookup.h"
#include "lemmy/totp.h"

namespace lemmy {

namespace {

using std::chrono::system_clock;

// ---- Requests and answers ------------------------------------------------

// Requests to the instance carry the password or the token, so a redirect
// that leaves https is refused rather than followed (carries_secrets).

// A POST of `message` as its compact JSON body.
template <class Message>
http::Request post_json(const url::Url& endpoint, const Message& message) {
  http::Request request = http::Request::post(endpoint);
  request.json_body(json::write_compact(message));
  request.carries_secrets();
  return request;
}

// A GET with `query`'s set members as the form-encoded query string.
template <class Query>
http::Request get_query(const url::Url& endpoint, const Query& query) {
  http::Request request = http::Request::get(endpoint);
  request.query(json::query_pairs(query));
  request.carries_secrets();
  return request;
}

// How an answer's body is handed to its reader.
enum class Body : std::uint8_t {
  bytes,  // as received (the login response: UTF-8 JSON, no byte order mark removal)
  text,   // decoded by the charset of the response
};

// Why an answer gave no record: its body could not be read (or decoded), or
// it is not the expected document.
using AnswerFailure = std::variant<http::Failure, json::Error>;

template <class Record>
using RecordReader = std::expected<Record, json::Error> (*)(std::string_view);

// Reads the whole body of `response` as `body` says, then the record by `read`.
template <class Record>
std::expected<Record, AnswerFailure> read_answer(http::Response& response, Body body,
                                                 RecordReader<Record> read) {
  auto content = body == Body::bytes ? response.bytes() : response.text();
  if (!content) return std::unexpected(AnswerFailure(std::move(content.error())));
  auto record = read(*content);
  if (!record) return std::unexpected(AnswerFailure(std::move(record.error())));
  return std::move(*record);
}

// A failure's one-line client message; a document error reads like the
// client's own decoding failure for the response's URL (secrets masked).
std::string client_message(const AnswerFailure& failure, const http::Response& response) {
  if (const auto* transfer = std::get_if<http::Failure>(&failure)) return transfer->message();
  const auto& document = std::get<json::Error>(failure);
  return http::Failure{http::FailureKind::decode, redacted(response.url()), document.report()}.message();
}

std::string answer_report(const AnswerFailure& failure) {
  if (const auto* transfer = std::get_if<http::Failure>(&failure)) return transfer->message();
  return std::get<json::Error>(failure).report();
}

// `body` read as a refusal {"error": "CODE", ...}; a code that holds `token`
// (an instance that echoes it) is left out of reports.
std::optional<std::string> error_code_of(std::string_view body, std::string_view token) {
  auto answer = read_error_response(body);
  if (!answer || (!token.empty() && answer->error.find(token) != std::string::npos)) return std::nullopt;
  return std::move(answer->error);
}

// The code of an error answer {"error": "CODE", ...}; nullopt for any other
// body, and for a code that holds `token` (an instance that echoes it does
// not get it into a report).
std::optional<std::string> error_code(http::Response& response, std::string_view token) {
  auto answer = read_answer(response, Body::text, read_error_response);
  if (!answer) return std::nullopt;
  if (!token.empty() && answer->error.find(token) != std::string::npos) return std::nullopt;
  return std::move(answer->error);
}

std::optional<Client::Endpoints> endpoints_at(std::string_view base, const Routes& routes) {
  const auto instance = url::parse(base);
  if (!instance) return std::nullopt;
  auto login = url::parse(routes.login, &*instance);
  auto community_list = url::parse(routes.community_list, &*instance);
  auto community = url::parse(routes.community, &*instance);
  auto post = url::parse(routes.post, &*instance);
  auto site = url::parse(routes.site, &*instance);
  if (!login || !community_list || !community || !post || !site) return std::nullopt;
  return Client::Endpoints{std::move(*login), std::move(*community_list), std::move(*community),
                           std::move(*post), std::move(*site)};
}

std::int64_t unix_seconds(system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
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

// Whether a refused lookup says the instance has no community of that name:
// 0.19 answers 404 couldnt_find_community, 1.0 404 not_found; some versions
// answered 400 couldnt_find_community.
bool not_found(int status, const std::optional<std::string>& code) {
  return status == 404 || code == "couldnt_find_community";
}

// The found posts that are the bot's in the post's community; on API v3 also
// of exactly the stored URL (the search matched it already; this holds the
// answer to it).
bool holds_own_post(const std::vector<FoundPostView>& found, const OwnAccount& account,
                    std::int32_t community_id, const std::optional<std::string>& stored) {
  return std::any_of(found.begin(), found.end(), [&](const FoundPostView& view) {
    const FoundPost& p = view.post;
    return p.creator_id == account.person_id && p.community_id == community_id &&
           (!stored || p.url == stored);
  });
}

}  // namespace

// ---- Free functions ------------------------------------------------------

const std::vector<std::string>& secret_query_names() {
  static const std::vector<std::string> names{"auth"};
  return names;
}

std::string redacted(std::string_view url_text) { return http::redact_url(url_text, secret_query_names()); }

std::string error_code_line(int refused_status) {
  return "Error Code: " + std::to_string(refused_status) + "\n";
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

std::expected<OwnAccount, std::string> own_account(const GetSiteResponse& site) {
  if (!site.my_user) return std::unexpected("the site answer names no account: the token was not taken");
  // 0.x versions search posts by URL in API v3; 1.0 dropped that for API v4's post list.
  const bool v4 = site.version && !site.version->starts_with("0.");
  return OwnAccount{site.my_user->local_user_view.person.id, v4};
}

// ---- The client ----------------------------------------------------------

Client::Client(ClientOptions options, ClientHooks hooks, Endpoints endpoints,
               std::unique_ptr<http::Client> http)
    : options_(std::move(options)),
      hooks_(std::move(hooks)),
      endpoints_(std::move(endpoints)),
      http_(std::move(http)) {}

std::expected<Client, std::string> Client::connect(ClientOptions options, ClientHooks hooks) {
  // A hook left unset does what a program without stops and escapes would.
  if (!hooks.pause)
    hooks.pause = [](std::chrono::milliseconds duration) {
      std::this_thread::sleep_for(duration);
      return true;
    };
  if (!hooks.stop_message) hooks.stop_message = [] { return std::string("Stopped"); };
  if (!hooks.shown) hooks.shown = [](std::string_view text) { return std::string(text); };
  auto endpoints = endpoints_at(options.instance_url, routes(options.api));
  if (!endpoints) return std::unexpected("the instance URL is not an absolute URL: " + options.instance_url);
  http::ClientOptions http_options;
  http_options.max_body_bytes = options.max_body_bytes;
  http_options.secret_query_names = secret_query_names();
  // A stop ends a request at once; what it leaves undone is the caller's to put back.
  http_options.interrupted = hooks.stop_requested;
  auto client = http::build_client(http_options, http::process_environment());
  if (!client) return std::unexpected("build client: " + client.error());
  return Client(std::move(options), std::move(hooks), std::move(*endpoints), std::move(*client));
}

// The token travels in the query only when no header carries it: the header
// is what Lemmy 0.19 and later read, and a URL ends up in access logs.
std::optional<std::string> Client::token_in_query(const std::string& token) const {
  if (options_.token_header) return std::nullopt;
  return token;
}

// The token also as "Authorization: Bearer", when the options say so.
void Client::authorize(http::Request& request, std::string_view token) const {
  if (options_.token_header) request.header("Authorization", "Bearer " + std::string(token));
}

std::string Client::refusal(int status, const std::optional<std::string>& code) const {
  return "status " + std::to_string(status) + (code ? ", " + hooks_.shown(*code) : "");
}

std::expected<std::string, LoginFailure> Client::login(const Account& account) {
  const std::string refused = "JWT Token could not be acquired";
  // The code of two-factor login at `now`, for an account with a key.
  const auto code_at = [&](system_clock::time_point now) -> std::optional<std::string> {
    if (!account.totp_key) return std::nullopt;
    return totp(*account.totp_key, unix_seconds(now));
  };
  // Lemmy 1.0's tokens expire after a week unless the login asks to stay
  // logged in; 0.19 ignores the member. Builds for the older API send the
  // login as it always was.
  const auto send = [&](std::optional<std::string> code) {
    if (options_.token_header)
      return http_->send(post_json(
          endpoints_.login, LoginStayingLoggedIn{account.username, account.password, std::move(code)}));
    return http_->send(
        post_json(endpoints_.login, Login{account.username, account.password, std::move(code)}));
  };
  auto response = send(code_at(system_clock::now()));
  if (!response) return std::unexpected(LoginFailure{std::nullopt, response.error().message(), std::nullopt});
  if (response->status() != 200) {
    std::optional<std::string> code = error_code(*response, account.password);
    // A code refused at the edge of its step, or by a clock a little off:
    // the next step's code, once.
    if (code == "incorrect_totp_token" && account.totp_key) {
      const auto now = system_clock::now();
      const auto next_step = system_clock::time_point(
          std::chrono::seconds((unix_seconds(now) / totp_step_seconds + 1) * totp_step_seconds));
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_step - now) +
                        std::chrono::milliseconds(200);
      if (!hooks_.pause(wait))
        return std::unexpected(LoginFailure{std::nullopt, hooks_.stop_message(), std::nullopt});
      response = send(code_at(system_clock::now()));
      if (!response)
        return std::unexpected(LoginFailure{std::nullopt, response.error().message(), std::nullopt});
      if (response->status() != 200) code = error_code(*response, account.password);
    }
    if (response->status() != 200) return std::unexpected(LoginFailure{response->status(), refused, code});
  }
  auto answer = read_answer(*response, Body::bytes, read_login_response);
  if (!answer)
    return std::unexpected(
        LoginFailure{std::nullopt, client_message(answer.error(), *response), std::nullopt});
  if (!answer->jwt) return std::unexpected(LoginFailure{std::nullopt, refused, std::nullopt});
  return std::move(*answer->jwt);
}

std::string Client::refused_login_line(const LoginFailure& failure) const {
  return "Login was refused: " + refusal(failure.refused_status.value_or(0), failure.code);
}

// The first page of the instance's community list.
std::expected<std::vector<CommunityDirectory::Entry>, DirectoryFailure> Client::list_communities(
    const std::string& token) {
  ListCommunities query;
  query.auth = token_in_query(token);
  auto request = get_query(endpoints_.community_list, query);
  authorize(request, token);
  auto response = http_->send(std::move(request));
  if (!response) return std::unexpected(DirectoryFailure{response.error().message()});
  auto list = read_answer(*response, Body::text, read_list_communities_response);
  if (!list) {
    const auto* document = std::get_if<json::Error>(&list.error());
    const bool zoned = document != nullptr && zoned_date_time(document->description);
    return std::unexpected(DirectoryFailure{answer_report(list.error()), zoned});
  }
  return CommunityDirectory::entries_of(*list);
}

// Every page of API v4's community list, following its cursors (at most
// max_community_list_pages). Only the communities of the names the options
// allow are kept, one per name: the last, which a lookup would give.
std::expected<std::vector<CommunityDirectory::Entry>, DirectoryFailure> Client::list_communities_v4(
    const std::string& token) {
  const std::vector<std::string>& names = options_.communities;
  std::vector<CommunityDirectory::Entry> entries;
  std::optional<std::string> cursor;
  for (std::size_t page = 0; page < max_community_list_pages; ++page) {
    auto request = get_query(endpoints_.community_list, v4::ListCommunities{cursor, v4::list_limit});
    authorize(request, token);
    auto response = http_->send(std::move(request));
    if (!response) return std::unexpected(DirectoryFailure{response.error().message()});
    if (const int status = response->status(); status != 200)
      return std::unexpected(DirectoryFailure{"The community list could not be loaded: " +
                                              refusal(status, error_code(*response, token))});
    auto list = read_answer(*response, Body::text, v4::read_list_communities_response);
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

// One lookup per community name the options allow, in their order. A name
// the instance does not know has no entry; any other refusal (a rate limit,
// a proxy's 502) is a failure, so that no post goes to id 0 for it.
std::expected<std::vector<CommunityDirectory::Entry>, DirectoryFailure> Client::look_up_communities(
    const std::string& token) {
  std::vector<CommunityDirectory::Entry> entries;
  for (const std::string& name : options_.communities) {
    GetCommunity query;
    query.name = name;
    query.auth = token_in_query(token);
    auto request = get_query(endpoints_.community, query);
    authorize(request, token);
    auto response = http_->send(std::move(request));
    if (!response) return std::unexpected(DirectoryFailure{response.error().message()});
    if (const int status = response->status(); status != 200) {
      const std::optional<std::string> code = error_code(*response, token);
      if (not_found(status, code)) continue;
      return std::unexpected(DirectoryFailure{"Community \"" + hooks_.shown(name) +
                                              "\" could not be looked up: " + refusal(status, code)});
    }
    auto found = read_answer(*response, Body::text, read_get_community_response);
    if (!found) return std::unexpected(DirectoryFailure{answer_report(found.error())});
    // The directory is looked up by the configured name; a lookup of
    // name@instance answers with the bare name.
    entries.push_back({found->community_view.community.id, name});
  }
  return entries;
}

std::expected<std::vector<CommunityDirectory::Entry>, DirectoryFailure> Client::communities(
    const std::string& token) {
  if (options_.look_up_by_name) return look_up_communities(token);
  if (options_.api == Api::v4) return list_communities_v4(token);
  return list_communities(token);
}

std::expected<GetSiteResponse, std::string> Client::site(const std::string& token) {
  GetSite query;
  query.auth = token_in_query(token);
  auto request = get_query(endpoints_.site, query);
  authorize(request, token);
  auto response = http_->send(std::move(request));
  if (!response) return std::unexpected(response.error().message());
  if (const int status = response->status(); status != 200)
    return std::unexpected("The site could not be read: " + refusal(status, error_code(*response, token)));
  auto site = read_answer(*response, Body::text, read_get_site_response);
  if (!site) return std::unexpected(answer_report(site.error()));
  return std::move(*site);
}

PostAnswer Client::post(const CreatePost& post, const std::string& token, std::string_view idempotency_key,
                        bool resend) {
  CreatePost sent = post;
  sent.auth = token;
  // v4 has no `auth` member.
  auto request = options_.api == Api::v4 ? post_json(endpoints_.post, v4::CreatePost::of(sent))
                                         : post_json(endpoints_.post, sent);
  authorize(request, token);
  if (options_.token_header) request.header("Idempotency-Key", idempotency_key);
  request.fresh_connection();
  request.uninterruptible();
  auto response = http_->send(std::move(request));
  if (!response) return {PostVerdict::unknown, 0, std::nullopt, response.error().message()};
  const int status = response->status();
  if (status == 200) {
    response->discard();
    return {PostVerdict::accepted, status, std::nullopt, {}};
  }
  PostAnswer answer{PostVerdict::not_made, status, std::nullopt, {}};
  // A body cut short says nothing of why the post was refused.
  bool read = true;
  if (auto body = response->text(); body) {
    // 422 with no body: Lemmy 1.0 has seen this key, so the first sending made the post.
    if (status == 422 && resend && options_.token_header && body->empty()) {
      answer.verdict = PostVerdict::made_already;
      return answer;
    }
    answer.code = error_code_of(*body, token);
  } else {
    read = false;
  }
  if (status == 429 || answer.code == "rate_limit_error")
    answer.verdict = PostVerdict::rate_limited;
  else if (status == 401)
    answer.verdict = PostVerdict::token_refused;
  else if (status >= 400 && status < 500 && read)
    answer.verdict = PostVerdict::refused;
  return answer;
}

// One look-up: the URL search for `stored` on API v3, else the v4 post list.
std::expected<bool, std::string> Client::look_up(const std::string& token, const OwnAccount& account,
                                                 const CreatePost& post,
                                                 const std::optional<std::string>& stored) {
  auto endpoint = url::parse(stored ? "/api/v3/search" : "/api/v4/post/list", &endpoints_.site);
  if (!endpoint) return std::unexpected(std::string("the look-up has no URL"));
  http::Request request = stored ? get_query(*endpoint, SearchUrl{"Url", *stored, post.community_id,
                                                                  account.person_id, token_in_query(token)})
                                 : get_query(*endpoint, ListPostsByUrl{post.community_id, account.person_id,
                                                                       std::string(post.url->href())});
  authorize(request, token);
  auto response = http_->send(std::move(request));
  if (!response) return std::unexpected(response.error().message());
  if (const int status = response->status(); status != 200)
    return std::unexpected(refusal(status, error_code(*response, token)));
  if (!stored) {
    auto list = read_answer(*response, Body::text, read_post_list_response);
    if (!list) return std::unexpected(client_message(list.error(), *response));
    return holds_own_post(list->items, account, post.community_id, std::nullopt);
  }
  auto found = read_answer(*response, Body::text, read_search_response);
  if (!found) return std::unexpected(client_message(found.error(), *response));
  return holds_own_post(found->posts, account, post.community_id, stored);
}

std::expected<bool, std::string> Client::find_own_post(const std::string& token,
                                                       std::optional<OwnAccount>& account,
                                                       const CreatePost& post) {
  if (!post.url) return std::unexpected(std::string("the post has no URL to look for"));
  if (!account) {
    auto answer = site(token);
    if (!answer) return std::unexpected(std::move(answer.error()));
    auto mine = own_account(*answer);
    if (!mine) return std::unexpected(std::move(mine.error()));
    account = *mine;
  }
  // API v4 cleans the URL itself.
  if (account->post_list_v4) return look_up(token, *account, post, std::nullopt);
  // API v3 matches the URL as stored, in the form of this Lemmy or, when it
  // differs, of an older one.
  auto found = look_up(token, *account, post, stored_url(*post.url));
  if (!found || *found) return found;
  const std::optional<std::string> older = older_stored_url(*post.url);
  if (!older) return false;
  return look_up(token, *account, post, older);
}

}  // namespace lemmy

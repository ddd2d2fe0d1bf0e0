#pragma once
// The Lemmy client: the calls the bot and feedposter-check make to the
// instance (login, the community directory, the site, a post and the look-up
// of a post already made), each a request built from the options and an
// answer read into a record or a failure. What a failure does (a stop, a
// wait, a login again) is for the caller to say.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/client.h"
#include "lemmy/community_directory.h"
#include "lemmy/messages.h"
#include "url/url.h"

namespace lemmy {

// How the client talks to the instance, made from the settings at start.
struct ClientOptions {
  std::string instance_url;              // https://HOST[:PORT]
  Api api = Api::v3;                     // the routes and shapes of the calls
  bool token_header = false;             // the token also in "Authorization: Bearer"
  bool look_up_by_name = false;          // one lookup per community name, not the list
  std::vector<std::string> communities;  // the names a feed's communities may hold
  std::size_t max_body_bytes = 0;        // the largest response body read
};

// What the client needs from the program around it; connect() fills in a
// hook left unset (no stop, a plain sleep, "Stopped", the text unchanged).
struct ClientHooks {
  // True once the program is asked to stop: a request ends at once.
  std::function<bool()> stop_requested;
  // Waits for the duration or until a stop is asked for; false when a stop ended it.
  std::function<bool(std::chrono::milliseconds)> pause;
  // The message of a stop ("Stopped by SIGTERM").
  std::function<std::string()> stop_message;
  // Outside text (an error code, a community name) as a console line shows it.
  std::function<std::string(std::string_view)> shown;
};

// The account the bot logs in with.
struct Account {
  std::string username;
  std::string password;
  std::optional<std::string> totp_key;  // the key of two-factor codes, when the account has one
};

// Why the login gave no token. A refused login (a status other than 200)
// carries the status, which the bot prints as "Error Code: N" before it
// stops, and the instance's error code when its answer names one.
struct LoginFailure {
  std::optional<int> refused_status;
  std::string message;              // the stop message
  std::optional<std::string> code;  // e.g. "incorrect_login", "rate_limit_error"
};

// "Error Code: N" and a line feed: the line of standard output of a refused login.
[[nodiscard]] std::string error_code_line(int refused_status);

// What to do about a refusal of two-factor login, in one line; nullopt for
// any other failure.
[[nodiscard]] std::optional<std::string> refused_login_hint(const LoginFailure& failure);

// Why the community directory could not be loaded.
struct DirectoryFailure {
  std::string message;  // the stop message
  // The list held date-times with a zone, as Lemmy 0.19 and later write
  // them, which the older API's reading refuses.
  bool newer_instance = false;
};

// The most pages of API v4's community list that one load follows (5,000
// communities at 50 a page); communities beyond them are not in the directory.
inline constexpr std::size_t max_community_list_pages = 100;

// The bot's account as the look-up of its posts needs it: its person id, and
// how the instance lists posts by URL, both from the site answer.
struct OwnAccount {
  std::int32_t person_id = 0;
  bool post_list_v4 = false;  // Lemmy 1.0 and later: /api/v4/post/list; before: /api/v3/search
};

// The account of the site answer; fails when the answer has no account
// (the instance did not take the token).
[[nodiscard]] std::expected<OwnAccount, std::string> own_account(const GetSiteResponse& site);

// What an answer to a post says became of it.
enum class PostVerdict : std::uint8_t {
  accepted,       // 200: made
  made_already,   // 422 without a body to a key sent before: Lemmy 1.0 made it the first time
  rate_limited,   // 429 or rate_limit_error: not made, may be sent again after a wait
  token_refused,  // 401: not made, the token is not (or no longer) taken
  refused,        // another 4xx with a body that reads: sending it again cannot fix it
  not_made,       // any other answer (a 5xx, a body cut short): not made, for a reason that can pass
  unknown,        // no answer: it may be on the instance
};

struct PostAnswer {
  PostVerdict verdict = PostVerdict::accepted;
  int status = 0;                   // of the answer, when one came
  std::optional<std::string> code;  // the error code of a refusal (never one that holds the token)
  std::string failure;              // why no answer came (unknown)
};

// The query parameters of the Lemmy API that carry secrets: the token's `auth`.
[[nodiscard]] const std::vector<std::string>& secret_query_names();

// `url_text` with its secrets masked (a password in the user-info, the value
// of `auth`), for messages that reach logs.
[[nodiscard]] std::string redacted(std::string_view url_text);

class Client {
 public:
  // The client of the options' instance and the HTTP client under it, or the
  // stop message ("build client: ...").
  [[nodiscard]] static std::expected<Client, std::string> connect(ClientOptions options, ClientHooks hooks);

  // The HTTP client, which the feeds share.
  [[nodiscard]] http::Client& http() { return *http_; }
  [[nodiscard]] const ClientOptions& options() const { return options_; }

  // Sends the Login message and returns the token of the answer. With a
  // totp_key the login carries the code of the current step; a code the
  // instance refuses is followed, once, by the code of the next step, after
  // waiting for it (a stop ends the wait, and the login fails).
  [[nodiscard]] std::expected<std::string, LoginFailure> login(const Account& account);

  // "Login was refused: status 401, incorrect_login": the line that tells a
  // wrong password from the login rate limit.
  [[nodiscard]] std::string refused_login_line(const LoginFailure& failure) const;

  // The community directory as the options load it (the first page of the
  // community list, every page of v4's keeping the names the options allow,
  // or one lookup by name per community name), or why not.
  [[nodiscard]] std::expected<std::vector<CommunityDirectory::Entry>, DirectoryFailure> communities(
      const std::string& token);

  // The site answer read with the token: the account's person id (`my_user`,
  // present when the instance took the token) and the instance's languages.
  // Fails with the text the bot stops with: no answer, a status other than
  // 200 (with the instance's error code), or a body that does not read.
  [[nodiscard]] std::expected<GetSiteResponse, std::string> site(const std::string& token);

  // Sends `post` with `token` in the shape of the options' API, on a
  // connection of its own, its answer read to its end whatever the stop
  // says, with `idempotency_key` (Lemmy 1.0 makes nothing for a key it has
  // seen; 0.19 ignores the header). `resend`: the key went out before
  // without an answer.
  [[nodiscard]] PostAnswer post(const CreatePost& post, const std::string& token,
                                std::string_view idempotency_key, bool resend);

  // "status 429, rate_limit_error": the refusal of an answer.
  [[nodiscard]] std::string refusal(int status, const std::optional<std::string>& code) const;

  // Whether the instance holds a post by the bot of `post`'s URL in `post`'s
  // community: Lemmy 0.19 is asked GET /api/v3/search?type_=Url with the URL
  // as Lemmy stores it (stored_url), which its search matches exactly;
  // Lemmy 1.0 GET /api/v4/post/list with search_url_only, which cleans the
  // URL itself. `account` is read from the site the first time it is needed.
  // Fails with the text the bot stops with: no answer, a refusal, an answer
  // that does not read, a post without URL.
  [[nodiscard]] std::expected<bool, std::string> find_own_post(const std::string& token,
                                                               std::optional<OwnAccount>& account,
                                                               const CreatePost& post);

  // The instance's API endpoints, made once from its base URL and the routes
  // of its API version.
  struct Endpoints {
    url::Url login;           // POST
    url::Url community_list;  // GET
    url::Url community;       // GET
    url::Url post;            // POST
    url::Url site;            // GET
  };

 private:
  Client(ClientOptions options, ClientHooks hooks, Endpoints endpoints, std::unique_ptr<http::Client> http);

  [[nodiscard]] std::optional<std::string> token_in_query(const std::string& token) const;
  void authorize(http::Request& request, std::string_view token) const;
  [[nodiscard]] std::expected<std::vector<CommunityDirectory::Entry>, DirectoryFailure> list_communities(
      const std::string& token);
  [[nodiscard]] std::expected<std::vector<CommunityDirectory::Entry>, DirectoryFailure> list_communities_v4(
      const std::string& token);
  [[nodiscard]] std::expected<std::vector<CommunityDirectory::Entry>, DirectoryFailure> look_up_communities(
      const std::string& token);
  [[nodiscard]] std::expected<bool, std::string> look_up(const std::string& token, const OwnAccount& account,
                                                         const CreatePost& post,
                                                         const std::optional<std::string>& stored);

  ClientOptions options_;
  ClientHooks hooks_;
  Endpoints endpoints_;
  std::unique_ptr<http::Client> http_;
};

}  // namespace lemmy

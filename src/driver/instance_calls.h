#pragma once
// The calls to the instance that the bot and feedposter-check share, with
// their failures returned as the text the bot stops with. The bot adds the
// fatal stop; the checker shows them.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/secrets.h"
#include "driver/api_call.h"
#include "driver/community_directory.h"
#include "driver/settings.h"
#include "http/client.h"
#include "lemmy/messages.h"

// The instance as the bot talks to it: its endpoints, the client and the
// settings that shape the requests.
struct Instance {
  api::Endpoints api;
  std::unique_ptr<http::Client> client;
  const Settings* settings = nullptr;
};

// The endpoints of the settings' instance and the client the bot builds, or
// the stop message ("build client: ...").
[[nodiscard]] std::expected<Instance, std::string> connect(const Settings& settings);

// Why the login gave no token. A refused login (a status other than 200)
// carries the status, which the bot prints as "Error Code: N" before it
// stops, and the instance's error code when its answer names one.
struct LoginFailure {
  std::optional<int> refused_status;
  std::string message;              // the stop message
  std::optional<std::string> code;  // e.g. "incorrect_login", "rate_limit_error"
};

// Sends the Login message and returns the token of the answer. With a
// totp_secret the login carries the code of the current step; a code the
// instance refuses is followed, once, by the code of the next step, after
// waiting for it (a stop signal ends the wait, and the login fails).
[[nodiscard]] std::expected<std::string, LoginFailure> request_login(Instance& instance,
                                                                     const Secrets& secrets);

// "Login was refused: status 401, incorrect_login": the line that tells a
// wrong password from the login rate limit.
[[nodiscard]] std::string refused_login_line(const LoginFailure& failure);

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

// The community directory as the settings load it (the first page of the
// community list, or one lookup by name per community name the settings
// allow), or why not.
[[nodiscard]] std::expected<std::vector<CommunityDirectory::Entry>, DirectoryFailure> request_communities(
    Instance& instance, const std::string& token);

// The site answer read with the token: the account's person id (`my_user`,
// present when the instance took the token) and the instance's languages.
// Fails with the text the bot stops with: no answer, a status other than
// 200 (with the instance's error code), or a body that does not read.
[[nodiscard]] std::expected<lemmy::GetSiteResponse, std::string> request_site(Instance& instance,
                                                                              const std::string& token);

// The token also as "Authorization: Bearer", when the settings say so.
void authorize(http::Request& request, std::string_view token, const Settings& settings);

// The request that creates `post` with `token`, in the shape of the
// settings' API (v4 has no `auth` member).
[[nodiscard]] http::Request post_request(const Instance& instance, const lemmy::CreatePost& post,
                                         std::string_view token);

// The most pages of API v4's community list that one load follows (5,000
// communities at 50 a page); communities beyond them are not in the directory.
inline constexpr std::size_t max_community_list_pages = 100;

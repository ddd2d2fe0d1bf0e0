#pragma once
// The start-up's calls to the instance, with their failures returned as the
// text the bot stops with. The bot adds the fatal stop; a checker shows them.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/secrets.h"
#include "driver/api_call.h"
#include "driver/community_directory.h"
#include "http/client.h"

// Why the login gave no token. A refused login (a status other than 200)
// carries the status, which the bot prints as "Error Code: N" before it stops.
struct LoginFailure {
  std::optional<int> refused_status;
  std::string message;  // the stop message
};

// Sends the Login message and returns the token of the answer.
[[nodiscard]] std::expected<std::string, LoginFailure> request_login(http::Client& client,
                                                                     const api::Endpoints& api,
                                                                     const Secrets& secrets);

// The community directory as the build loads it (the first page of the
// community list, or one lookup by name per community the configuration can
// name), or the stop message.
[[nodiscard]] std::expected<std::vector<CommunityDirectory::Entry>, std::string> request_communities(
    http::Client& client, const api::Endpoints& api, const std::string& token);

// The token also as "Authorization: Bearer", when the build says so.
void authorize(http::Request& request, std::string_view token);

#pragma once
// The instance calls of the bot's start-up, with their failures returned as
// the text the bot would stop with instead of stopping.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "api_call.h"
#include "communities_vector.h"
#include "config/secrets.h"
#include "http/client.h"

namespace check {

// The login of the bot's start-up: the token, or the report. A refused login
// reads "Error Code: N\nJWT Token could not be acquired" (the console line
// the bot prints, then its stop message).
[[nodiscard]] std::expected<std::string, std::string> try_login(http::Client& client,
                                                                const api::Endpoints& api,
                                                                const Secrets& secrets);

// The community directory as the bot loads it with `token` (the build's
// FEEDPOSTER_COMMUNITY_LOOKUP and FEEDPOSTER_TOKEN_HEADER), or the report.
[[nodiscard]] std::expected<std::vector<CommunitiesVector::Entry>, std::string> try_load_communities(
    http::Client& client, const api::Endpoints& api, const std::string& token);

// The build's community lookup: "list" or "name".
[[nodiscard]] std::string_view community_lookup_name();

}  // namespace check

#pragma once
// Looking for the bot's own post on the instance, before a post whose answer
// never came is sent again.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "driver/instance_calls.h"
#include "lemmy/messages.h"

// The bot's account as the look-up needs it: its person id, and how the
// instance lists posts by URL, both from the site answer.
struct OwnAccount {
  std::int32_t person_id = 0;
  bool post_list_v4 = false;  // Lemmy 1.0 and later: /api/v4/post/list; before: /api/v3/search
};

// The account of the site answer; fails when the answer has no account
// (the instance did not take the token).
[[nodiscard]] std::expected<OwnAccount, std::string> own_account(const lemmy::GetSiteResponse& site);

// Whether the instance holds a post by the bot of `post`'s URL in `post`'s
// community: Lemmy 0.19 is asked GET /api/v3/search?type_=Url with the URL
// as Lemmy stores it (lemmy::stored_url), which its search matches exactly;
// Lemmy 1.0 GET /api/v4/post/list with search_url_only, which cleans the URL
// itself. `account` is read from the site the first time it is needed.
// Fails with the text the bot stops with: no answer, a refusal, an answer
// that does not read, a post without URL.
[[nodiscard]] std::expected<bool, std::string> find_own_post(Instance& instance, const std::string& token,
                                                             std::optional<OwnAccount>& account,
                                                             const lemmy::CreatePost& post);

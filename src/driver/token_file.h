#pragma once
// token.json: the login's token kept in the working directory across
// restarts (FEEDPOSTER_KEEP_TOKEN=ON), so that a restart costs no login.
// Lemmy counts logins against a limit of 10 an hour (3 on 0.19.4 to
// 0.19.10); a bot that logged in at every start ran out of them while its
// operator was still fixing its files.
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "config/secrets.h"
#include "driver/settings.h"
#include "json/record.h"

inline constexpr std::string_view token_file_name = "token.json";

// The file's one record. The token holds only for the instance and the
// account it was handed out for.
struct KeptToken {
  std::string instance;  // FEEDPOSTER_INSTANCE_URL
  std::string username;  // the Lemmy user name of secrets.json
  std::string jwt;

  static constexpr std::string_view record_name = "KeptToken";
  static constexpr auto fields =
      std::tuple{json::field("instance", &KeptToken::instance), json::field("username", &KeptToken::username),
                 json::field("jwt", &KeptToken::jwt)};
};

// What token.json offers at start.
struct TokenFileLookup {
  std::optional<std::string> jwt;      // the kept token, when it may be used
  std::optional<std::string> warning;  // why a file that is there is not used
};

// The token kept for `instance` and `username`. None when the file is
// missing or for another instance or account; none, with a warning line,
// when it cannot be read, does not read as a kept token (the text is never
// shown: it may hold a token), or is not the bot's user's alone (another
// owner than `bot_user`, or a mode that lets others read it). The bot's
// user is the process's own for the bot, the working directory's owner for
// feedposter-check run as root.
[[nodiscard]] TokenFileLookup read_kept_token(std::string_view instance, std::string_view username,
                                              unsigned bot_user);

// Replaces token.json with `jwt` (mode 0600). The error is a warning line:
// the bot goes on, and its next start logs in.
[[nodiscard]] std::optional<std::string> write_kept_token(std::string_view instance,
                                                          std::string_view username, std::string_view jwt);

// A login's token kept in token.json for the next start, when the settings
// say so; a failure to keep it is a warning, and the next start logs in.
void keep_for_next_start(const Settings& settings, const Secrets& secrets, const std::string& token);

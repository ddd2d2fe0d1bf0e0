#pragma once
// secrets.json: the Lemmy account and Reddit application credentials.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "json/error.h"
#include "json/record.h"

// The secret of two-factor login: the base32 text of the otpauth URL that
// Lemmy shows when it is turned on (its secret=), checked when read.
struct TotpSecret {
  std::string text;  // as written in the file
  std::string key;   // the bytes it stands for: the key of the codes
};

struct LemmyLogin {
  std::string username;
  std::string password;
  // Named only: a `lemmy` record written as an array keeps its two values.
  std::optional<TotpSecret> totp_secret;

  static constexpr std::string_view record_name = "LemmyLogin";
  static constexpr auto fields = std::tuple{json::field("username", &LemmyLogin::username),
                                            json::field("password", &LemmyLogin::password),
                                            json::object_only_field("totp_secret", &LemmyLogin::totp_secret)};
};

// Read and checked; nothing uses it.
struct RedditLogin {
  std::string app_id;
  std::string app_secret;
  std::string refresh_token;
  std::string redirect_uri;

  static constexpr std::string_view record_name = "RedditLogin";
  static constexpr auto fields = std::tuple{json::field("app_id", &RedditLogin::app_id),
                                            json::field("app_secret", &RedditLogin::app_secret),
                                            json::field("refresh_token", &RedditLogin::refresh_token),
                                            json::field("redirect_uri", &RedditLogin::redirect_uri)};
};

struct Secrets {
  LemmyLogin lemmy;
  RedditLogin reddit;

  static constexpr std::string_view record_name = "Secrets";
  static constexpr auto fields =
      std::tuple{json::field("lemmy", &Secrets::lemmy), json::field("reddit", &Secrets::reddit)};
};

// A base32 string; anything else fails without quoting it.
template <>
struct json::ValueTraits<TotpSecret> {
  static bool read(json::Reader& r, TotpSecret& out);
  static void write(json::Writer& w, const TotpSecret& value);
};

// The text of secrets.json as a Secrets.
[[nodiscard]] std::expected<Secrets, json::Error> parse_secrets(std::string_view text);

// secrets.json of the working directory, or the report the bot stops with
// ("ERROR: secrets.json could not be read:\n\n..." or "... could not be parsed:\n\n...").
[[nodiscard]] std::expected<Secrets, std::string> read_secrets_file();

#pragma once
// The program's settings: the build's values as defaults, each replaced by
// the environment variable of the same name when it is set. Read once at
// start and handed to what needs them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/post_options.h"
#include "http/environment.h"
#include "json/record.h"
#include "lemmy/messages.h"

// How the community directory is filled.
enum class CommunityLookup : std::uint8_t {
  list,  // the first page of the community list
  name,  // one lookup per community name
};
// What a feed that fails does to the cycle.
enum class FeedFailurePolicy : std::uint8_t {
  stop,  // the bot stops with the report
  skip,  // the report goes to standard error and the next feed follows
};
// Which entries of a feed are posted.
enum class NewEntries : std::uint8_t {
  newest,  // the newest entry only
  all,     // every entry after the last one posted, oldest first
};
// How a feed document is read.
enum class FeedFormat : std::uint8_t {
  strict,    // every member of the bot's feed record is required
  jsonfeed,  // JSON Feed 1.1: only version, title and items (each with an id)
  any,       // whatever feed the document is: JSON Feed, RSS, Atom
};
// How feeds are requested.
enum class FetchMode : std::uint8_t {
  exact,   // a plain GET
  polite,  // a User-Agent, conditional requests and compression
};

template <>
struct json::EnumNames<CommunityLookup> {
  static constexpr std::array<std::string_view, 2> names{"list", "name"};
};
template <>
struct json::EnumNames<FeedFailurePolicy> {
  static constexpr std::array<std::string_view, 2> names{"stop", "skip"};
};
template <>
struct json::EnumNames<NewEntries> {
  static constexpr std::array<std::string_view, 2> names{"newest", "all"};
};
template <>
struct json::EnumNames<FeedFormat> {
  static constexpr std::array<std::string_view, 3> names{"strict", "jsonfeed", "any"};
};
template <>
struct json::EnumNames<FetchMode> {
  static constexpr std::array<std::string_view, 2> names{"exact", "polite"};
};

struct Settings {
  std::string instance_url;   // https://HOST[:PORT]
  bool token_header = false;  // the token also in "Authorization: Bearer"
  CommunityLookup community_lookup = CommunityLookup::list;
  std::string reddit_url;  // the link targets of the post body
  std::string discord_url;
  std::size_t max_body_bytes = 0;        // the largest response body read
  std::vector<std::string> communities;  // the names a feed's communities may hold
  FeedFailurePolicy feed_failure = FeedFailurePolicy::stop;
  NewEntries new_entries = NewEntries::newest;
  FeedFormat feed_format = FeedFormat::strict;
  FetchMode fetch = FetchMode::exact;
  bool keep_token = false;  // the login's token kept in token.json across restarts
  // The API spoken; v4 implies the token header and, unless the lookup is
  // set, the lookup by name.
  lemmy::Api lemmy_api = lemmy::Api::v3;
  // Set only from the environment; unset, posts are made as they always were.
  std::optional<std::string> language;    // every feed's language code, unless it names its own
  std::optional<PostTemplate> post_body;  // every feed's body template, unless it has its own
  // At most this many posts in any hour, each at least 3600/N s after the
  // one before; unset, posts go out as soon as they are decided.
  std::optional<std::uint32_t> max_posts_per_hour;
};

// The settings of the build, as the environment would leave them unchanged.
[[nodiscard]] Settings build_defaults();

// The build's settings with the environment's values over them. An empty or
// malformed value, or an instance URL that neither the build nor the
// environment gives, is a failure whose text names the variable.
[[nodiscard]] std::expected<Settings, std::string> read_settings(const http::EnvGetter& env);

// Each setting as (environment name, value text), in the order of Settings;
// FEEDPOSTER_LANGUAGE, FEEDPOSTER_POST_BODY and FEEDPOSTER_MAX_POSTS_PER_HOUR
// only when they are set.
[[nodiscard]] std::vector<std::pair<std::string_view, std::string>> describe(const Settings& settings);

// A warning line for each name of `names` (the environment's) that starts
// with FEEDPOSTER_ but is no setting, naming the nearest setting's name.
[[nodiscard]] std::vector<std::string> unknown_setting_warnings(const std::vector<std::string_view>& names);

// The names of the variables of `environment` (environ's form, NAME=VALUE).
[[nodiscard]] std::vector<std::string_view> environment_names(char** environment);

// The one-line hint for an instance newer than these settings expect.
inline constexpr std::string_view newer_instance_hint =
    "Lemmy 0.19 and 1.0 need FEEDPOSTER_TOKEN_HEADER=ON FEEDPOSTER_COMMUNITY_LOOKUP=name";

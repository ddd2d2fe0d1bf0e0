#pragma once
// config.json: the watched feeds and their target communities.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "config/post_options.h"
#include "json/error.h"
#include "json/record.h"

// Read and checked; nothing uses it.
struct RedditConfig {
  std::string user_agent;
  std::string subreddit;

  static constexpr std::string_view record_name = "RedditConfig";
  static constexpr auto fields = std::tuple{json::field("user_agent", &RedditConfig::user_agent),
                                            json::field("subreddit", &RedditConfig::subreddit)};
};

// A community a feed posts to, by its name: one of the names the settings
// allow (the five of default_community_names unless set otherwise). Read like
// an enumeration's variant: "name" or {"name": null}, and any other name is
// an "unknown variant" listing the allowed ones.
struct Community {
  std::string name;
  friend bool operator==(const Community&, const Community&) = default;
};

// The community's name, e.g. "qivmanga", for code outside the bot that
// shows a configuration (the performance kit's adapter).
[[nodiscard]] inline std::string_view to_string(const Community& community) { return community.name; }

// The names a configuration may use unless the settings name others.
[[nodiscard]] const std::vector<std::string>& default_community_names();

template <>
struct json::ValueTraits<Community> {
  static bool read(json::Reader& r, Community& out);
  static void write(json::Writer& w, const Community& community);
};

struct FeedCommunities {
  Community chapter;  // receives every post of the feed
  Community volume;   // read and checked; nothing uses it

  static constexpr std::string_view record_name = "FeedCommunities";
  static constexpr auto fields = std::tuple{json::field("chapter", &FeedCommunities::chapter),
                                            json::field("volume", &FeedCommunities::volume)};
};

// Read and checked; nothing uses it.
struct FeedRedditSettings {
  bool enabled = false;
  std::string flair;

  static constexpr std::string_view record_name = "FeedRedditSettings";
  static constexpr auto fields = std::tuple{json::field("enabled", &FeedRedditSettings::enabled),
                                            json::field("flair", &FeedRedditSettings::flair)};
};

struct FeedSetting {
  std::string feed_url;  // not checked here; the feed check fetches it
  FeedCommunities communities;
  FeedRedditSettings reddit;
  // The post's own members, each optional and only in the object form; left
  // out (or null), the post is made as it always was. Initialized here, so
  // that a brace list of the three members above still makes a whole record.
  std::optional<std::string> language{};  // a code of the instance's languages, e.g. "de"
  std::optional<bool> nsfw{};
  std::optional<BodyTemplate> body{};                // "" : no body
  std::optional<TitleTemplate> title{};              // default {title}
  std::optional<std::vector<FilterWord>> include{};  // an entry passes with one of them ([]: as if absent)
  std::optional<std::vector<FilterWord>> exclude{};  // and without any of these
  std::optional<bool> thumbnail{};                   // the entry's image as the post's picture

  static constexpr std::string_view record_name = "FeedSetting";
  static constexpr auto fields = std::tuple{json::field("feed_url", &FeedSetting::feed_url),
                                            json::field("communities", &FeedSetting::communities),
                                            json::field("reddit", &FeedSetting::reddit),
                                            json::object_only_field("language", &FeedSetting::language),
                                            json::object_only_field("nsfw", &FeedSetting::nsfw),
                                            json::object_only_field("body", &FeedSetting::body),
                                            json::object_only_field("title", &FeedSetting::title),
                                            json::object_only_field("include", &FeedSetting::include),
                                            json::object_only_field("exclude", &FeedSetting::exclude),
                                            json::object_only_field("thumbnail", &FeedSetting::thumbnail)};
};

struct Config {
  RedditConfig reddit_config;
  std::vector<FeedSetting> feeds;  // checked in this order each cycle

  static constexpr std::string_view record_name = "Config";
  static constexpr auto fields =
      std::tuple{json::field("reddit_config", &Config::reddit_config), json::field("feeds", &Config::feeds)};
};

// The text of config.json as a Config whose communities are among `community_names`.
[[nodiscard]] std::expected<Config, json::Error> parse_config(
    std::string_view text, const std::vector<std::string>& community_names = default_community_names());

// config.json of the working directory, or the report the bot stops with.
[[nodiscard]] std::expected<Config, std::string> read_config_file(
    const std::vector<std::string>& community_names = default_community_names());

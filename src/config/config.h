#pragma once
// config.json: the watched feeds and their target communities.
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/reader.h"

// Read and checked; nothing uses it.
struct RedditConfig {
  std::string user_agent;
  std::string subreddit;

  static constexpr std::string_view record_name = "RedditConfig";
  static constexpr auto fields = std::tuple{json::field("user_agent", &RedditConfig::user_agent),
                                            json::field("subreddit", &RedditConfig::subreddit)};
};

// The five communities a feed can post to; the text of each is its name.
enum class LemmyCommunities : std::uint8_t { qivwebnovel, qivprepub, qivlightnovel, qivmanga, qivanime };

template <>
struct json::EnumNames<LemmyCommunities> {
  static constexpr std::array<std::string_view, 5> names{"qivwebnovel", "qivprepub", "qivlightnovel",
                                                         "qivmanga", "qivanime"};
};

// The community's name, e.g. "qivmanga".
[[nodiscard]] std::string_view to_string(LemmyCommunities community);

struct FeedCommunities {
  LemmyCommunities chapter;  // receives every post of the feed
  LemmyCommunities volume;   // read and checked; nothing uses it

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

  static constexpr std::string_view record_name = "FeedSetting";
  static constexpr auto fields = std::tuple{json::field("feed_url", &FeedSetting::feed_url),
                                            json::field("communities", &FeedSetting::communities),
                                            json::field("reddit", &FeedSetting::reddit)};
};

struct Config {
  RedditConfig reddit_config;
  std::vector<FeedSetting> feeds;  // checked in this order each cycle

  static constexpr std::string_view record_name = "Config";
  static constexpr auto fields =
      std::tuple{json::field("reddit_config", &Config::reddit_config), json::field("feeds", &Config::feeds)};
};

// The text of config.json as a Config.
[[nodiscard]] std::expected<Config, json::Error> parse_config(std::string_view text);

// config.json of the working directory, or the report the bot stops with.
[[nodiscard]] std::expected<Config, std::string> read_config_file();

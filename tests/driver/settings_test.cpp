#include "driver/settings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

http::EnvGetter environment(std::map<std::string, std::string> variables) {
  return [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
    auto it = variables.find(std::string(name));
    if (it == variables.end()) return std::nullopt;
    return it->second;
  };
}

// With nothing set, the settings are the build's (the test build's instance
// is https://lemmy.test, everything else at its default).
TEST(Settings, WithNothingSetAreTheBuildsOwn) {
  auto settings = read_settings(environment({}));
  ASSERT_TRUE(settings) << settings.error();
  std::vector<std::pair<std::string_view, std::string>> expected{
      {"FEEDPOSTER_INSTANCE_URL", "https://lemmy.test"},
      {"FEEDPOSTER_TOKEN_HEADER", "OFF"},
      {"FEEDPOSTER_COMMUNITY_LOOKUP", "list"},
      {"FEEDPOSTER_REDDIT_URL", "https://www.reddit.com/"},
      {"FEEDPOSTER_DISCORD_URL", "https://discord.com/"},
      {"FEEDPOSTER_MAX_BODY_BYTES", "67108864"},
      {"FEEDPOSTER_COMMUNITIES", "qivwebnovel,qivprepub,qivlightnovel,qivmanga,qivanime"},
      {"FEEDPOSTER_FEED_FAILURE", "stop"},
      {"FEEDPOSTER_NEW_ENTRIES", "newest"},
      {"FEEDPOSTER_FEED_FORMAT", "strict"},
      {"FEEDPOSTER_FETCH", "exact"},
  };
  EXPECT_EQ(describe(*settings), expected);
}

TEST(Settings, EachVariableReplacesItsDefault) {
  auto settings = read_settings(environment({
      {"FEEDPOSTER_INSTANCE_URL", "https://lemmy.example.org:8443"},
      {"FEEDPOSTER_TOKEN_HEADER", "on"},
      {"FEEDPOSTER_COMMUNITY_LOOKUP", "name"},
      {"FEEDPOSTER_REDDIT_URL", "https://old.reddit.com/r/x"},
      {"FEEDPOSTER_DISCORD_URL", "https://discord.gg/abc"},
      {"FEEDPOSTER_MAX_BODY_BYTES", "1000"},
      {"FEEDPOSTER_COMMUNITIES", "novels,manga_2,art@other.example"},
      {"FEEDPOSTER_FEED_FAILURE", "skip"},
      {"FEEDPOSTER_NEW_ENTRIES", "all"},
      {"FEEDPOSTER_FEED_FORMAT", "jsonfeed"},
      {"FEEDPOSTER_FETCH", "polite"},
  }));
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_EQ(settings->instance_url, "https://lemmy.example.org:8443");
  EXPECT_TRUE(settings->token_header);
  EXPECT_EQ(settings->community_lookup, CommunityLookup::name);
  EXPECT_EQ(settings->reddit_url, "https://old.reddit.com/r/x");
  EXPECT_EQ(settings->discord_url, "https://discord.gg/abc");
  EXPECT_EQ(settings->max_body_bytes, 1000u);
  EXPECT_EQ(settings->communities, (std::vector<std::string>{"novels", "manga_2", "art@other.example"}));
  EXPECT_EQ(settings->feed_failure, FeedFailurePolicy::skip);
  EXPECT_EQ(settings->new_entries, NewEntries::all);
  EXPECT_EQ(settings->feed_format, FeedFormat::jsonfeed);
  EXPECT_EQ(settings->fetch, FetchMode::polite);
}

// An empty or malformed value stops the program with a text that names the
// variable and what it takes.
TEST(Settings, BadValuesAreRefusedByName) {
  struct Case {
    const char* name;
    const char* value;
    std::string message;
  } const cases[] = {
      {"FEEDPOSTER_INSTANCE_URL", "",
       "FEEDPOSTER_INSTANCE_URL is malformed: \"\". Expected https://HOST or https://HOST:PORT, with no path "
       "and no trailing slash."},
      {"FEEDPOSTER_INSTANCE_URL", "http://lemmy.example",
       "FEEDPOSTER_INSTANCE_URL is malformed: \"http://lemmy.example\". Expected https://HOST or "
       "https://HOST:PORT, with no path and no trailing slash."},
      {"FEEDPOSTER_INSTANCE_URL", "https://lemmy.example/",
       "FEEDPOSTER_INSTANCE_URL is malformed: \"https://lemmy.example/\". Expected https://HOST or "
       "https://HOST:PORT, with no path and no trailing slash."},
      {"FEEDPOSTER_INSTANCE_URL", "https://-x.example",
       "FEEDPOSTER_INSTANCE_URL is malformed: \"https://-x.example\". Expected https://HOST or "
       "https://HOST:PORT, with no path and no trailing slash."},
      {"FEEDPOSTER_INSTANCE_URL", "https://lemmy.example:70000",
       "FEEDPOSTER_INSTANCE_URL has a port outside 0..65535: 70000"},
      {"FEEDPOSTER_TOKEN_HEADER", "", "FEEDPOSTER_TOKEN_HEADER is \"\"; expected ON or OFF."},
      {"FEEDPOSTER_TOKEN_HEADER", "yes", "FEEDPOSTER_TOKEN_HEADER is \"yes\"; expected ON or OFF."},
      {"FEEDPOSTER_COMMUNITY_LOOKUP", "Name",
       "FEEDPOSTER_COMMUNITY_LOOKUP is \"Name\"; expected list (the community list) or name (one lookup per "
       "community name)."},
      {"FEEDPOSTER_REDDIT_URL", "",
       "FEEDPOSTER_REDDIT_URL is \"\"; expected an absolute URL without spaces or \")\" (the Reddit link of "
       "the "
       "post body)."},
      {"FEEDPOSTER_DISCORD_URL", "https://x.example/a)b",
       "FEEDPOSTER_DISCORD_URL is \"https://x.example/a)b\"; expected an absolute URL without spaces or "
       "\")\" "
       "(the Discord link of the post body)."},
      {"FEEDPOSTER_MAX_BODY_BYTES", "0",
       "FEEDPOSTER_MAX_BODY_BYTES is \"0\"; expected a positive whole number of bytes, at most 18 digits."},
      {"FEEDPOSTER_MAX_BODY_BYTES", "12k",
       "FEEDPOSTER_MAX_BODY_BYTES is \"12k\"; expected a positive whole number of bytes, at most 18 digits."},
      {"FEEDPOSTER_MAX_BODY_BYTES", "1234567890123456789",
       "FEEDPOSTER_MAX_BODY_BYTES is \"1234567890123456789\"; expected a positive whole number of bytes, at "
       "most "
       "18 digits."},
      {"FEEDPOSTER_FEED_FAILURE", "ignore", "FEEDPOSTER_FEED_FAILURE is \"ignore\"; expected stop or skip."},
      {"FEEDPOSTER_NEW_ENTRIES", "", "FEEDPOSTER_NEW_ENTRIES is \"\"; expected newest or all."},
      {"FEEDPOSTER_FEED_FORMAT", "json",
       "FEEDPOSTER_FEED_FORMAT is \"json\"; expected strict, jsonfeed or any."},
      {"FEEDPOSTER_FETCH", "POLITE", "FEEDPOSTER_FETCH is \"POLITE\"; expected exact or polite."},
  };
  for (const Case& c : cases) {
    auto settings = read_settings(environment({{c.name, c.value}}));
    ASSERT_FALSE(settings) << c.name << "=" << c.value;
    EXPECT_EQ(settings.error(), c.message);
  }
}

TEST(Settings, CommunityNamesFollowLemmysRules) {
  const std::string expected =
      "; expected community names separated by commas, each once (lower-case letters, digits and _; "
      "NAME@INSTANCE with FEEDPOSTER_COMMUNITY_LOOKUP=name).";
  for (const char* bad : {"", "a,,b", "Manga", "a-b", "a,a", "a@other.example", "a@", "@b", "a b"}) {
    auto settings = read_settings(environment({{"FEEDPOSTER_COMMUNITIES", bad}}));
    ASSERT_FALSE(settings) << bad;
    EXPECT_EQ(settings.error(), "FEEDPOSTER_COMMUNITIES is \"" + std::string(bad) + "\"" + expected);
  }
  auto remote = read_settings(
      environment({{"FEEDPOSTER_COMMUNITIES", "a@other.example"}, {"FEEDPOSTER_COMMUNITY_LOOKUP", "name"}}));
  EXPECT_TRUE(remote) << remote.error();
}

}  // namespace

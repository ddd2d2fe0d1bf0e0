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
      {"FEEDPOSTER_KEEP_TOKEN", "OFF"},
      {"FEEDPOSTER_LEMMY_API", "v3"},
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
      {"FEEDPOSTER_KEEP_TOKEN", "ON"},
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
  EXPECT_TRUE(settings->keep_token);
}

// One spelling rule for every setting that takes a word: any case.
TEST(Settings, WordsAreTakenInAnyCase) {
  auto settings = read_settings(environment({
      {"FEEDPOSTER_TOKEN_HEADER", "On"},
      {"FEEDPOSTER_KEEP_TOKEN", "on"},
      {"FEEDPOSTER_COMMUNITY_LOOKUP", "NAME"},
      {"FEEDPOSTER_FEED_FAILURE", "Skip"},
      {"FEEDPOSTER_NEW_ENTRIES", "ALL"},
      {"FEEDPOSTER_FEED_FORMAT", "JsonFeed"},
      {"FEEDPOSTER_FETCH", "POLITE"},
  }));
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_TRUE(settings->token_header);
  EXPECT_TRUE(settings->keep_token);
  EXPECT_EQ(settings->community_lookup, CommunityLookup::name);
  EXPECT_EQ(settings->feed_failure, FeedFailurePolicy::skip);
  EXPECT_EQ(settings->new_entries, NewEntries::all);
  EXPECT_EQ(settings->feed_format, FeedFormat::jsonfeed);
  EXPECT_EQ(settings->fetch, FetchMode::polite);
  auto off = read_settings(environment({{"FEEDPOSTER_TOKEN_HEADER", "oFf"}}));
  ASSERT_TRUE(off) << off.error();
  EXPECT_FALSE(off->token_header);
}

// The instance URL is read as the URL parser reads it and kept as the origin
// it parses to: the scheme and host in lower case, a name in IDNA's ASCII
// form, an IPv4 address in its dotted form, no default port.
TEST(Settings, InstanceUrlIsKeptAsParsed) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://lemmy.example.org:8443", "https://lemmy.example.org:8443"},
      {"HTTPS://Lemmy.Example.ORG", "https://lemmy.example.org"},
      {"https://lemmy.example.", "https://lemmy.example."},
      {"https://bücher.example", "https://xn--bcher-kva.example"},
      {"https://lemmy.example:443", "https://lemmy.example"},
      {"https://lemmy.example:0080", "https://lemmy.example:80"},
      {"https://-x.example", "https://-x.example"},
      {"https://0x7f.1", "https://127.0.0.1"},
      {"https://[0:0::1]:8443", "https://[::1]:8443"},
  };
  for (const auto& [value, kept] : cases) {
    auto settings = read_settings(environment({{"FEEDPOSTER_INSTANCE_URL", value}}));
    ASSERT_TRUE(settings) << value << ": " << settings.error();
    EXPECT_EQ(settings->instance_url, kept) << value;
  }
}

// A FEEDPOSTER_ variable that is no setting gets a warning naming the setting
// nearest to it; the settings themselves and other variables get none.
TEST(Settings, UnknownVariablesAreNamedWithTheNearestSetting) {
  EXPECT_EQ(unknown_setting_warnings({"FEEDPOSTER_TOKEN_HEADRE", "PATH", "FEEDPOSTER_FETCH",
                                      "FEEDPOSTER_LOOKUP", "feedposter_fetch", "FEEDPOSTER_KEEP_TOKENS",
                                      "FEEDPOSTER_LANGUAGE", "FEEDPOSTER_POST_BODY", "FEEDPOSTER_LEMMY_API",
                                      "FEEDPOSTER_MAX_POSTS_PER_HOUR"}),
            (std::vector<std::string>{
                "FEEDPOSTER_TOKEN_HEADRE is not a setting and is ignored; the nearest setting is "
                "FEEDPOSTER_TOKEN_HEADER",
                "FEEDPOSTER_LOOKUP is not a setting and is ignored; the nearest setting is FEEDPOSTER_FETCH",
                "FEEDPOSTER_KEEP_TOKENS is not a setting and is ignored; the nearest setting is "
                "FEEDPOSTER_KEEP_TOKEN",
            }));
  char a[] = "FEEDPOSTER_X=1=2", b[] = "HOME=/root", c[] = "EMPTY";
  char* environment[] = {a, b, c, nullptr};
  EXPECT_EQ(environment_names(environment), (std::vector<std::string_view>{"FEEDPOSTER_X", "HOME", "EMPTY"}));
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
      {"FEEDPOSTER_INSTANCE_URL", "https://user:pw@lemmy.example",
       "FEEDPOSTER_INSTANCE_URL is malformed: \"https://user:pw@lemmy.example\". Expected https://HOST or "
       "https://HOST:PORT, with no path and no trailing slash."},
      {"FEEDPOSTER_INSTANCE_URL", "https://lemmy.example/c/x",
       "FEEDPOSTER_INSTANCE_URL is malformed: \"https://lemmy.example/c/x\". Expected https://HOST or "
       "https://HOST:PORT, with no path and no trailing slash."},
      {"FEEDPOSTER_INSTANCE_URL", "https://lemmy.example?x=1",
       "FEEDPOSTER_INSTANCE_URL is malformed: \"https://lemmy.example?x=1\". Expected https://HOST or "
       "https://HOST:PORT, with no path and no trailing slash."},
      {"FEEDPOSTER_INSTANCE_URL", "https://lemmy.example#top",
       "FEEDPOSTER_INSTANCE_URL is malformed: \"https://lemmy.example#top\". Expected https://HOST or "
       "https://HOST:PORT, with no path and no trailing slash."},
      {"FEEDPOSTER_INSTANCE_URL", "https://exa mple.org",
       "FEEDPOSTER_INSTANCE_URL is malformed: \"https://exa mple.org\". Expected https://HOST or "
       "https://HOST:PORT, with no path and no trailing slash."},
      {"FEEDPOSTER_INSTANCE_URL", "https://[::1",
       "FEEDPOSTER_INSTANCE_URL is malformed: \"https://[::1\". Expected https://HOST or "
       "https://HOST:PORT, with no path and no trailing slash."},
      {"FEEDPOSTER_INSTANCE_URL", "https://lemmy.example\\",
       "FEEDPOSTER_INSTANCE_URL is malformed: \"https://lemmy.example\\\". Expected https://HOST or "
       "https://HOST:PORT, with no path and no trailing slash."},
      {"FEEDPOSTER_INSTANCE_URL", "https://[::1]:65536",
       "FEEDPOSTER_INSTANCE_URL has a port outside 0..65535: 65536"},
      {"FEEDPOSTER_INSTANCE_URL", "https://lemmy.example:70000",
       "FEEDPOSTER_INSTANCE_URL has a port outside 0..65535: 70000"},
      {"FEEDPOSTER_TOKEN_HEADER", "", "FEEDPOSTER_TOKEN_HEADER is \"\"; expected ON or OFF."},
      {"FEEDPOSTER_TOKEN_HEADER", "yes", "FEEDPOSTER_TOKEN_HEADER is \"yes\"; expected ON or OFF."},
      {"FEEDPOSTER_KEEP_TOKEN", "1", "FEEDPOSTER_KEEP_TOKEN is \"1\"; expected ON or OFF."},
      {"FEEDPOSTER_COMMUNITY_LOOKUP", "names",
       "FEEDPOSTER_COMMUNITY_LOOKUP is \"names\"; expected list (the community list) or name (one lookup per "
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
      {"FEEDPOSTER_FETCH", "polite ", "FEEDPOSTER_FETCH is \"polite \"; expected exact or polite."},
      {"FEEDPOSTER_LANGUAGE", "",
       "FEEDPOSTER_LANGUAGE is \"\"; expected a language code as the instance lists them, such as de or en."},
      {"FEEDPOSTER_LANGUAGE", "d e",
       "FEEDPOSTER_LANGUAGE is \"d e\"; expected a language code as the instance lists them, such as de or "
       "en."},
      {"FEEDPOSTER_POST_BODY", "{title} {link}",
       "FEEDPOSTER_POST_BODY is \"{title} {link}\"; unknown placeholder `{link}`, expected `{title}`, "
       "`{url}`, "
       "`{summary}`, `{feed_title}`, `{author}` or `{published}` (a brace itself is written `{{` or `}}`)."},
      {"FEEDPOSTER_POST_BODY", "{title",
       "FEEDPOSTER_POST_BODY is \"{title\"; a `{` without its `}` at character 1 of the template (a "
       "placeholder is "
       "written `{title}`, a brace itself `{{` or `}}`)."},
      {"FEEDPOSTER_MAX_POSTS_PER_HOUR", "0",
       "FEEDPOSTER_MAX_POSTS_PER_HOUR is \"0\"; expected a whole number of posts from 1 to 3600."},
      {"FEEDPOSTER_MAX_POSTS_PER_HOUR", "",
       "FEEDPOSTER_MAX_POSTS_PER_HOUR is \"\"; expected a whole number of posts from 1 to 3600."},
      {"FEEDPOSTER_MAX_POSTS_PER_HOUR", "6/h",
       "FEEDPOSTER_MAX_POSTS_PER_HOUR is \"6/h\"; expected a whole number of posts from 1 to 3600."},
      {"FEEDPOSTER_MAX_POSTS_PER_HOUR", "3601",
       "FEEDPOSTER_MAX_POSTS_PER_HOUR is \"3601\"; expected a whole number of posts from 1 to 3600."},
      {"FEEDPOSTER_MAX_POSTS_PER_HOUR", "99999999999",
       "FEEDPOSTER_MAX_POSTS_PER_HOUR is \"99999999999\"; expected a whole number of posts from 1 to 3600."},
      {"FEEDPOSTER_LEMMY_API", "v5",
       "FEEDPOSTER_LEMMY_API is \"v5\"; expected v3 (Lemmy 0.18 to 1.0) or v4 (Lemmy 1.0)."},
      {"FEEDPOSTER_LEMMY_API", "",
       "FEEDPOSTER_LEMMY_API is \"\"; expected v3 (Lemmy 0.18 to 1.0) or v4 (Lemmy 1.0)."},
  };
  for (const Case& c : cases) {
    auto settings = read_settings(environment({{c.name, c.value}}));
    ASSERT_FALSE(settings) << c.name << "=" << c.value;
    EXPECT_EQ(settings.error(), c.message);
  }
}

// The language, the body template for every feed and the pacing: listed only when set,
// so that the settings shown stay as they were without them.
TEST(Settings, LanguageAndPostBodyAreListedOnlyWhenSet) {
  auto settings = read_settings(environment({}));
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_FALSE(settings->language);
  EXPECT_FALSE(settings->post_body);
  EXPECT_FALSE(settings->max_posts_per_hour);
  EXPECT_EQ(describe(*settings).size(), 13u);
  settings = read_settings(environment({{"FEEDPOSTER_LANGUAGE", "de"},
                                        {"FEEDPOSTER_POST_BODY", "{summary}\n\n[Source]({url})"},
                                        {"FEEDPOSTER_MAX_POSTS_PER_HOUR", "6"}}));
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_EQ(settings->language, "de");
  ASSERT_TRUE(settings->post_body);
  EXPECT_TRUE(settings->post_body->uses(Placeholder::url));
  const auto described = describe(*settings);
  ASSERT_EQ(described.size(), 16u);
  EXPECT_EQ(described[13], (std::pair<std::string_view, std::string>{"FEEDPOSTER_LANGUAGE", "de"}));
  EXPECT_EQ(described[14], (std::pair<std::string_view, std::string>{"FEEDPOSTER_POST_BODY",
                                                                     "{summary}\n\n[Source]({url})"}));
  EXPECT_EQ(described[15], (std::pair<std::string_view, std::string>{"FEEDPOSTER_MAX_POSTS_PER_HOUR", "6"}));
  // An empty body template is a choice: posts without a body.
  settings = read_settings(environment({{"FEEDPOSTER_POST_BODY", ""}}));
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_TRUE(settings->post_body && settings->post_body->pieces.empty());
}

// API v4 reads the token from the Authorization header only and has the
// lookup by name: both follow from it unless set. The lookup may be set to
// the list (v4's, paged); the header cannot be turned off.
TEST(Settings, ApiV4ImpliesTheTokenHeaderAndTheLookupByName) {
  const struct {
    std::map<std::string, std::string> env;
    bool token_header;
    CommunityLookup lookup;
  } cases[] = {
      {{{"FEEDPOSTER_LEMMY_API", "v4"}}, true, CommunityLookup::name},
      {{{"FEEDPOSTER_LEMMY_API", "v4"}, {"FEEDPOSTER_TOKEN_HEADER", "on"}}, true, CommunityLookup::name},
      {{{"FEEDPOSTER_LEMMY_API", "v4"}, {"FEEDPOSTER_COMMUNITY_LOOKUP", "list"}},
       true,
       CommunityLookup::list},
      {{{"FEEDPOSTER_LEMMY_API", "v3"}}, false, CommunityLookup::list},
      // Names of other instances need the lookup by name, which v4 gives.
      {{{"FEEDPOSTER_LEMMY_API", "v4"}, {"FEEDPOSTER_COMMUNITIES", "a@other.example"}},
       true,
       CommunityLookup::name},
  };
  for (const auto& c : cases) {
    auto settings = read_settings(environment(c.env));
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_EQ(settings->token_header, c.token_header);
    EXPECT_EQ(settings->community_lookup, c.lookup);
    EXPECT_EQ(describe(*settings).back().second, c.env.at("FEEDPOSTER_LEMMY_API"));
  }
  for (const char* off : {"OFF", "off"}) {
    auto settings =
        read_settings(environment({{"FEEDPOSTER_LEMMY_API", "v4"}, {"FEEDPOSTER_TOKEN_HEADER", off}}));
    ASSERT_FALSE(settings) << off;
    EXPECT_EQ(settings.error(), "FEEDPOSTER_TOKEN_HEADER is \"" + std::string(off) +
                                    "\"; expected ON or unset with FEEDPOSTER_LEMMY_API=v4, which reads the "
                                    "token from the Authorization header only.");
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

#pragma once
// A feed's setting and a post template as config.json gives them, for the
// tests of the post's composition.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "config/config.h"
#include "config/post_options.h"

namespace test_support {

// `text` parsed as a template; a template that does not parse fails the test.
inline PostTemplate parsed(std::string_view text) {
  auto t = parse_template(text);
  EXPECT_TRUE(t) << t.error();
  return t.value_or(PostTemplate{});
}

// One feed of a config.json with `members` added to it (e.g. R"("nsfw":true)").
inline FeedSetting feed_with(const std::string& members) {
  auto config =
      parse_config(R"({"reddit_config":["",""],"feeds":[{"feed_url":"https://example.org/feed.json",)"
                   R"("communities":["qivmanga","qivmanga"],"reddit":[false,""])" +
                   (members.empty() ? "" : "," + members) + "}]}");
  EXPECT_TRUE(config) << config.error().report();
  return config ? config->feeds.at(0) : FeedSetting{};
}

}  // namespace test_support

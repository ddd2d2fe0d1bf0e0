// Finding the bot's own post: the URL as Lemmy stores it, the queries of the
// two look-ups, and what their answers give.
#include "lemmy/post_lookup.h"

#include <gtest/gtest.h>

#include <string>

#include "json/query.h"
#include "lemmy/messages.h"
#include "url/form_urlencoded.h"

namespace {

// Lemmy 0.19 cuts the query after each '&' and leaves out the parts that
// start with a tracking parameter and '='; the rest stays byte for byte.
TEST(StoredUrl, TrackingParametersLeaveTheRestAsItWas) {
  // A part is cut with the '&' that ends it. In "id=3&utm_medium=rss" the parts are "id=3&" and
  // "utm_medium=rss"; dropping the second leaves "id=3&" with its '&' at the end. Dropping every
  // part leaves the '?'. Names are compared with case, and a name without '=' stays.
  struct Case {
    const char* url;
    const char* stored;
  } const cases[] = {
      {"https://e.example/a/b", "https://e.example/a/b"},
      {"https://e.example/a?", "https://e.example/a?"},
      {"https://e.example/a?id=3", "https://e.example/a?id=3"},
      {"https://e.example/a?utm_source=rss&id=3", "https://e.example/a?id=3"},
      {"https://e.example/a?id=3&utm_medium=rss", "https://e.example/a?id=3&"},
      {"https://e.example/a?utm_source=rss&utm_medium=rss&utm_campaign=c", "https://e.example/a?"},
      {"https://e.example/a?fbclid=1&gclid=2&gclsrc=3&dclid=4&utm_term=5&utm_content=6&k=v",
       "https://e.example/a?k=v"},
      {"https://e.example/a?utm_sourcex=1&fbclid=2#top", "https://e.example/a?utm_sourcex=1&#top"},
      {"https://e.example/a?utm_source&x=1", "https://e.example/a?utm_source&x=1"},
      {"https://e.example/a?UTM_SOURCE=1&q=%26x+y&gclid=1", "https://e.example/a?UTM_SOURCE=1&q=%26x+y&"},
      {"https://e.example/a?x=1&&utm_source=2", "https://e.example/a?x=1&&"},
  };
  for (const Case& c : cases) {
    const auto url = url::parse(c.url);
    // Ends the test before `*url` is used without a value.
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(lemmy::stored_url(*url), c.stored) << c.url;
  }
}

// Older Lemmy versions decoded the query's pairs and joined them again; the
// look-up tries that form too when it differs.
TEST(StoredUrl, TheOlderFormWhereItDiffers) {
  // Joining the decoded pairs again shows in the result: "flag" becomes "flag=", and the `%26` in
  // a value comes back as a bare '&'. Names are matched more loosely than in the newer form:
  // `my_utm_medium_x` and `xfbclid` are dropped, while `fbclidx` stays.
  struct Case {
    const char* url;
    const char* older;  // "" when it is the same as the newer form
  } const cases[] = {
      {"https://e.example/a/b", ""},
      {"https://e.example/a?id=3", ""},
      {"https://e.example/a?utm_source=rss&id=3", ""},
      {"https://e.example/a?id=3&utm_medium=rss", "https://e.example/a?id=3"},
      {"https://e.example/a?utm_source=rss", ""},
      {"https://e.example/a?q=a+b%26c&k=v", "https://e.example/a?q=a%20b&c&k=v"},
      {"https://e.example/a?flag&x=1", "https://e.example/a?flag=&x=1"},
      {"https://e.example/a?my_utm_medium_x=1&k=v", "https://e.example/a?k=v"},
      {"https://e.example/a?xfbclid=1&fbclidx=2", "https://e.example/a?fbclidx=2"},
      {"https://e.example/a?q=%FF", ""},
  };
  for (const Case& c : cases) {
    const auto url = url::parse(c.url);
    ASSERT_TRUE(url) << c.url;
    // An unset result becomes "", the table's mark for no separate form to try.
    EXPECT_EQ(lemmy::older_stored_url(*url).value_or(""), c.older) << c.url;
  }
}

TEST(LookupQueries, CarryTheirMembersInOrder) {
  lemmy::SearchUrl search;
  // A stored form with a '&' left at its end. It must arrive in the query as `%26`, or it would
  // separate two parameters.
  search.q = "https://e.example/a?id=3&";
  search.community_id = 5;
  search.creator_id = 7;
  // `type_=Url` is expected although no line here sets it.
  EXPECT_EQ(url::form_urlencode(json::query_pairs(search)),
            "type_=Url&q=https%3A%2F%2Fe.example%2Fa%3Fid%3D3%26&community_id=5&creator_id=7");
  search.auth = "t/k";
  EXPECT_TRUE(url::form_urlencode(json::query_pairs(search)).ends_with("&creator_id=7&auth=t%2Fk"));
  // The members are filled by position, community before creator. Swapped numbers would still
  // compile, and only the expected text would tell. `search_url_only=true` again comes from the
  // type.
  EXPECT_EQ(url::form_urlencode(json::query_pairs(lemmy::ListPostsByUrl{5, 7, "https://e.example/a"})),
            "community_id=5&creator_id=7&search_term=https%3A%2F%2Fe.example%2Fa&search_url_only=true");
}

TEST(LookupAnswers, GiveEachPostsCreatorCommunityAndUrl) {
  // The creator is read from the post's own `creator_id`; the `creator` object beside it is one of
  // the members passed over.
  const auto search = lemmy::read_search_response(
      R"({"type_":"Url","comments":[],"posts":[{"post":{"id":1001,"name":"Chapter 1",)"
      R"("url":"https://e.example/a","creator_id":7,"community_id":5,"published":"2025-01-01T00:00:00Z"},)"
      R"("creator":{"id":7},"counts":{"comments":0}}],"communities":[],"users":[]})");
  ASSERT_TRUE(search) << search.error().report();
  ASSERT_EQ(search->posts.size(), 1u);
  EXPECT_EQ(search->posts[0].post.url, "https://e.example/a");
  EXPECT_EQ(search->posts[0].post.creator_id, 7);
  EXPECT_EQ(search->posts[0].post.community_id, 5);

  const auto list = lemmy::read_post_list_response(
      R"({"items":[{"post":{"id":3,"creator_id":8,"community_id":5}}],"next_page":"Pabc"})");
  ASSERT_TRUE(list) << list.error().report();
  ASSERT_EQ(list->items.size(), 1u);
  // A post without a link has no `url` member, and it must be read all the same.
  EXPECT_FALSE(list->items[0].post.url);
  EXPECT_EQ(list->items[0].post.creator_id, 8);

  // Two members are missing, and the report names the first of them, at the closing brace of the
  // post, character 26.
  EXPECT_EQ(lemmy::read_search_response(R"({"posts":[{"post":{"id":1}}]})").error().report(),
            R"(Error("missing field `creator_id`", line: 1, column: 26))");
}

}  // namespace

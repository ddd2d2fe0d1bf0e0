#pragma once
// Finding a post the bot has made: the URL search of API v3 (Lemmy 0.19) and
// the post list of API v4 (Lemmy 1.0), their answers, and a URL as Lemmy
// stores it. Lemmy never refuses a second post of a URL, so after a post
// whose answer was lost the bot looks for its own post before it sends again.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/reader.h"
#include "json/record.h"
#include "url/url.h"

namespace lemmy {

// GET /api/v3/search?type_=Url: the posts whose stored URL equals `q`
// exactly, in a community and by a creator.
struct SearchUrl {
  std::string type_ = "Url";
  std::string q;
  std::int32_t community_id = 0;
  std::int32_t creator_id = 0;
  std::optional<std::string> auth;

  static constexpr std::string_view record_name = "Search";
  static constexpr auto fields =
      std::tuple{json::field("type_", &SearchUrl::type_), json::field("q", &SearchUrl::q),
                 json::field("community_id", &SearchUrl::community_id),
                 json::field("creator_id", &SearchUrl::creator_id), json::field("auth", &SearchUrl::auth)};
};

// GET /api/v4/post/list with a URL search: the instance cleans
// `search_term` as it cleans the URL of a new post and lists the posts whose
// stored URL equals it (Lemmy 1.0 has no URL search in API v3).
struct ListPostsByUrl {
  std::int32_t community_id = 0;
  std::int32_t creator_id = 0;
  std::string search_term;
  bool search_url_only = true;

  static constexpr std::string_view record_name = "GetPosts";
  static constexpr auto fields = std::tuple{json::field("community_id", &ListPostsByUrl::community_id),
                                            json::field("creator_id", &ListPostsByUrl::creator_id),
                                            json::field("search_term", &ListPostsByUrl::search_term),
                                            json::field("search_url_only", &ListPostsByUrl::search_url_only)};
};

// The members of a found post that tell whose and where it is; the others are skipped.
struct FoundPost {
  std::int32_t id = 0;
  std::optional<std::string> url;  // as stored
  std::int32_t creator_id = 0;
  std::int32_t community_id = 0;

  static constexpr std::string_view record_name = "Post";
  static constexpr auto fields =
      std::tuple{json::field("id", &FoundPost::id), json::field("url", &FoundPost::url),
                 json::field("creator_id", &FoundPost::creator_id),
                 json::field("community_id", &FoundPost::community_id)};
};

struct FoundPostView {
  FoundPost post;

  static constexpr std::string_view record_name = "PostView";
  static constexpr auto fields = std::tuple{json::field("post", &FoundPostView::post)};
};

// The answer of the search (its posts; comments, communities and users are skipped).
struct SearchResponse {
  std::vector<FoundPostView> posts;

  static constexpr std::string_view record_name = "SearchResponse";
  static constexpr auto fields = std::tuple{json::field("posts", &SearchResponse::posts)};
};

// The answer of the v4 post list (its first page).
struct PostListResponse {
  std::vector<FoundPostView> items;

  static constexpr std::string_view record_name = "PagedResponse";
  static constexpr auto fields = std::tuple{json::field("items", &PostListResponse::items)};
};

[[nodiscard]] std::expected<SearchResponse, json::Error> read_search_response(std::string_view text);
[[nodiscard]] std::expected<PostListResponse, json::Error> read_post_list_response(std::string_view text);

// The tracking parameters Lemmy removes from a post's URL before it stores
// it: a query part that starts with one of these followed by "=".
inline constexpr std::string_view tracking_parameters[] = {"utm_source", "utm_medium",  "utm_campaign",
                                                           "utm_term",   "utm_content", "gclid",
                                                           "gclsrc",     "dclid",       "fbclid"};

// `url` as Lemmy 0.19 stores a post's URL: its query split after each '&',
// the parts that start with a tracking parameter and '=' left out, the rest
// kept byte for byte (a '?' stays when nothing is left, and so does the '&'
// that ended a kept part). A URL without a query is stored as it is.
[[nodiscard]] std::string stored_url(const url::Url& url);

// `url` as older Lemmy versions store it (before Lemmy's change "Don't change
// encoding style in clean_url_params", mid-2024; which 0.19 release took it
// is not known here, so the look-up tries both forms): the query
// read as form-urlencoded pairs (each percent-decoded, '+' a space), the
// pairs whose name the tracking pattern matches left out (it matches a name
// that starts with utm_source, holds one of the other names but fbclid, or
// ends with fbclid), the rest joined as name=value and set as the query
// again. nullopt when it is stored_url's form, or the query decodes to bytes
// that are not UTF-8 (which Lemmy would replace).
[[nodiscard]] std::optional<std::string> older_stored_url(const url::Url& url);

}  // namespace lemmy

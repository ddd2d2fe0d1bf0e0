#pragma once
// The messages exchanged with the Lemmy HTTP API (version 3, and version 4
// where it differs): the request bodies and the query written by the client,
// and the responses it reads. Field names are the wire names; each field
// table gives the member order (written order, and the order of the
// positional form when reading).
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/error.h"
#include "json/record.h"
#include "json/writer.h"
#include "lemmy/date_time.h"
#include "url/url.h"

namespace lemmy {

// ---- The API versions and their routes ----

// v3: Lemmy 0.18 and 0.19, and 1.0's compatibility layer; v4: Lemmy 1.0.
enum class Api : std::uint8_t { v3, v4 };

// The paths of the calls the bot makes, appended to the instance's URL.
struct Routes {
  std::string_view login;
  std::string_view community_list;
  std::string_view community;  // one community, looked up by name
  std::string_view post;
  std::string_view site;  // the account and the languages
};

// 1.0 serves the site of API v3 beside v4's, with the account in it.
inline constexpr Routes v3_routes{"/api/v3/user/login", "/api/v3/community/list", "/api/v3/community",
                                  "/api/v3/post", "/api/v3/site"};
inline constexpr Routes v4_routes{"/api/v4/account/auth/login", "/api/v4/community/list", "/api/v4/community",
                                  "/api/v4/post", "/api/v3/site"};

[[nodiscard]] constexpr const Routes& routes(Api api) { return api == Api::v4 ? v4_routes : v3_routes; }

// ---- Log in: POST /api/v3/user/login, /api/v4/account/auth/login ----

// `totp_2fa_token` is the code of two-factor login, sent only by an account
// that has a secret for it: a login without one keeps its bytes.
struct Login {
  std::string username_or_email;
  std::string password;
  std::optional<std::string> totp_2fa_token;

  static constexpr std::string_view record_name = "Login";
  static constexpr auto fields = std::tuple{
      json::field("username_or_email", &Login::username_or_email), json::field("password", &Login::password),
      json::field_omitted_when_unset("totp_2fa_token", &Login::totp_2fa_token)};
};

// The login of a client that keeps its token: Lemmy 1.0's tokens expire
// after a week unless the login asks to stay logged in (0.19 ignores it).
struct LoginStayingLoggedIn {
  std::string username_or_email;
  std::string password;
  std::optional<std::string> totp_2fa_token;
  bool stay_logged_in = true;

  static constexpr std::string_view record_name = "Login";
  static constexpr auto fields =
      std::tuple{json::field("username_or_email", &LoginStayingLoggedIn::username_or_email),
                 json::field("password", &LoginStayingLoggedIn::password),
                 json::field_omitted_when_unset("totp_2fa_token", &LoginStayingLoggedIn::totp_2fa_token),
                 json::field("stay_logged_in", &LoginStayingLoggedIn::stay_logged_in)};
};

struct LoginResponse {
  std::optional<std::string> jwt;  // the token; unset when none was issued
  bool registration_created = false;
  bool verify_email_sent = false;

  static constexpr std::string_view record_name = "LoginResponse";
  static constexpr auto fields =
      std::tuple{json::field("jwt", &LoginResponse::jwt),
                 json::field("registration_created", &LoginResponse::registration_created),
                 json::field("verify_email_sent", &LoginResponse::verify_email_sent)};
};

// ---- List communities: GET /api/v3/community/list ----

enum class ListingType : std::uint8_t { All, Local, Subscribed };

enum class SortType : std::uint8_t {
  Active,
  Hot,
  New,
  Old,
  TopDay,
  TopWeek,
  TopMonth,
  TopYear,
  TopAll,
  MostComments,
  NewComments,
};

// The query; only the members that are set are sent.
struct ListCommunities {
  std::optional<ListingType> type_;
  std::optional<SortType> sort;
  std::optional<std::int64_t> page;
  std::optional<std::int64_t> limit;
  std::optional<std::string> auth;

  static constexpr std::string_view record_name = "ListCommunities";
  static constexpr auto fields =
      std::tuple{json::field("type_", &ListCommunities::type_), json::field("sort", &ListCommunities::sort),
                 json::field("page", &ListCommunities::page), json::field("limit", &ListCommunities::limit),
                 json::field("auth", &ListCommunities::auth)};
};

enum class SubscribedType : std::uint8_t { Subscribed, NotSubscribed, Pending };

struct CommunitySafe {
  std::int32_t id = 0;
  std::string name;
  std::string title;
  std::optional<std::string> description;
  bool removed = false;
  DateTime published;
  std::optional<DateTime> updated;
  bool deleted = false;
  bool nsfw = false;
  url::Url actor_id;
  bool local = false;
  std::optional<url::Url> icon;
  std::optional<url::Url> banner;
  bool hidden = false;
  bool posting_restricted_to_mods = false;
  std::int32_t instance_id = 0;

  static constexpr std::string_view record_name = "CommunitySafe";
  static constexpr auto fields =
      std::tuple{json::field("id", &CommunitySafe::id),
                 json::field("name", &CommunitySafe::name),
                 json::field("title", &CommunitySafe::title),
                 json::field("description", &CommunitySafe::description),
                 json::field("removed", &CommunitySafe::removed),
                 json::field("published", &CommunitySafe::published),
                 json::field("updated", &CommunitySafe::updated),
                 json::field("deleted", &CommunitySafe::deleted),
                 json::field("nsfw", &CommunitySafe::nsfw),
                 json::field("actor_id", &CommunitySafe::actor_id),
                 json::field("local", &CommunitySafe::local),
                 json::field("icon", &CommunitySafe::icon),
                 json::field("banner", &CommunitySafe::banner),
                 json::field("hidden", &CommunitySafe::hidden),
                 json::field("posting_restricted_to_mods", &CommunitySafe::posting_restricted_to_mods),
                 json::field("instance_id", &CommunitySafe::instance_id)};
};

struct CommunityAggregates {
  std::int32_t id = 0;
  std::int32_t community_id = 0;
  std::int64_t subscribers = 0;
  std::int64_t posts = 0;
  std::int64_t comments = 0;
  DateTime published;
  std::int64_t users_active_day = 0;
  std::int64_t users_active_week = 0;
  std::int64_t users_active_month = 0;
  std::int64_t users_active_half_year = 0;
  std::int32_t hot_rank = 0;

  static constexpr std::string_view record_name = "CommunityAggregates";
  static constexpr auto fields =
      std::tuple{json::field("id", &CommunityAggregates::id),
                 json::field("community_id", &CommunityAggregates::community_id),
                 json::field("subscribers", &CommunityAggregates::subscribers),
                 json::field("posts", &CommunityAggregates::posts),
                 json::field("comments", &CommunityAggregates::comments),
                 json::field("published", &CommunityAggregates::published),
                 json::field("users_active_day", &CommunityAggregates::users_active_day),
                 json::field("users_active_week", &CommunityAggregates::users_active_week),
                 json::field("users_active_month", &CommunityAggregates::users_active_month),
                 json::field("users_active_half_year", &CommunityAggregates::users_active_half_year),
                 json::field("hot_rank", &CommunityAggregates::hot_rank)};
};

struct CommunityView {
  CommunitySafe community;
  SubscribedType subscribed = SubscribedType::NotSubscribed;
  bool blocked = false;
  CommunityAggregates counts;

  static constexpr std::string_view record_name = "CommunityView";
  static constexpr auto fields = std::tuple{json::field("community", &CommunityView::community),
                                            json::field("subscribed", &CommunityView::subscribed),
                                            json::field("blocked", &CommunityView::blocked),
                                            json::field("counts", &CommunityView::counts)};
};

struct ListCommunitiesResponse {
  std::vector<CommunityView> communities;

  static constexpr std::string_view record_name = "ListCommunitiesResponse";
  static constexpr auto fields =
      std::tuple{json::field("communities", &ListCommunitiesResponse::communities)};
};

// ---- Look up one community: GET /api/v3/community ----

// The query; only the members that are set are sent.
struct GetCommunity {
  std::optional<std::int32_t> id;
  std::optional<std::string> name;
  std::optional<std::string> auth;

  static constexpr std::string_view record_name = "GetCommunity";
  static constexpr auto fields =
      std::tuple{json::field("id", &GetCommunity::id), json::field("name", &GetCommunity::name),
                 json::field("auth", &GetCommunity::auth)};
};

// The members of a looked-up community that the bot uses; the others are skipped.
struct CommunityRef {
  std::int32_t id = 0;
  std::string name;

  static constexpr std::string_view record_name = "Community";
  static constexpr auto fields =
      std::tuple{json::field("id", &CommunityRef::id), json::field("name", &CommunityRef::name)};
};

struct CommunityRefView {
  CommunityRef community;

  static constexpr std::string_view record_name = "CommunityView";
  static constexpr auto fields = std::tuple{json::field("community", &CommunityRefView::community)};
};

struct GetCommunityResponse {
  CommunityRefView community_view;

  static constexpr std::string_view record_name = "GetCommunityResponse";
  static constexpr auto fields =
      std::tuple{json::field("community_view", &GetCommunityResponse::community_view)};
};

// ---- The site: GET /api/v3/site ----

// The query; only the members that are set are sent.
struct GetSite {
  std::optional<std::string> auth;

  static constexpr std::string_view record_name = "GetSite";
  static constexpr auto fields = std::tuple{json::field("auth", &GetSite::auth)};
};

// A language the instance knows (`all_languages`): posts carry its id.
struct Language {
  std::int32_t id = 0;
  std::string code;  // e.g. "de"; "und" for undetermined
  std::string name;

  static constexpr std::string_view record_name = "Language";
  static constexpr auto fields =
      std::tuple{json::field("id", &Language::id), json::field("code", &Language::code),
                 json::field("name", &Language::name)};
};

// The members of the logged-in account that the bot uses (its person id
// finds its own posts); the others are skipped.
struct SitePerson {
  std::int32_t id = 0;
  std::string name;

  static constexpr std::string_view record_name = "Person";
  static constexpr auto fields =
      std::tuple{json::field("id", &SitePerson::id), json::field("name", &SitePerson::name)};
};

struct SiteLocalUserView {
  SitePerson person;

  static constexpr std::string_view record_name = "LocalUserView";
  static constexpr auto fields = std::tuple{json::field("person", &SiteLocalUserView::person)};
};

struct SiteMyUser {
  SiteLocalUserView local_user_view;

  static constexpr std::string_view record_name = "MyUserInfo";
  static constexpr auto fields = std::tuple{json::field("local_user_view", &SiteMyUser::local_user_view)};
};

// The members of the site answer that the bot uses: the account (present
// when the request carried a valid token) and the instance's languages.
struct GetSiteResponse {
  std::optional<SiteMyUser> my_user;
  std::vector<Language> all_languages;
  std::optional<std::string> version;  // of the Lemmy software, e.g. "0.19.20", "1.0.0"

  static constexpr std::string_view record_name = "GetSiteResponse";
  static constexpr auto fields = std::tuple{json::field("my_user", &GetSiteResponse::my_user),
                                            json::field("all_languages", &GetSiteResponse::all_languages),
                                            json::field("version", &GetSiteResponse::version)};
};

// An error answer of the API, {"error": "CODE", ...}.
struct ErrorResponse {
  std::string error;

  static constexpr std::string_view record_name = "ErrorResponse";
  static constexpr auto fields = std::tuple{json::field("error", &ErrorResponse::error)};
};

// ---- Create a post: POST /api/v3/post ----

struct CreatePost {
  std::string name;
  std::int32_t community_id = 0;
  std::optional<url::Url> url;
  std::optional<std::string> body;
  std::optional<std::string> honeypot;
  std::optional<bool> nsfw;
  std::optional<std::int32_t> language_id;
  std::optional<url::Url> custom_thumbnail;  // the post's picture; left out while unset
  // The token; every post sent carries it. A post kept on disk leaves it
  // unset, so that its JSON holds no token.
  std::optional<std::string> auth;

  static constexpr std::string_view record_name = "CreatePost";
  static constexpr auto fields =
      std::tuple{json::field("name", &CreatePost::name),
                 json::field("community_id", &CreatePost::community_id),
                 json::field("url", &CreatePost::url),
                 json::field("body", &CreatePost::body),
                 json::field("honeypot", &CreatePost::honeypot),
                 json::field("nsfw", &CreatePost::nsfw),
                 json::field("language_id", &CreatePost::language_id),
                 json::field_omitted_when_unset("custom_thumbnail", &CreatePost::custom_thumbnail),
                 json::field_omitted_when_unset("auth", &CreatePost::auth)};
};

// ---- API v4 (Lemmy 1.0): the shapes that differ from v3 ----
// The login, its answer and the community lookup are those of v3; v4 reads
// the token from the Authorization header only.

namespace v4 {

// The query of the community list: a page of at most `limit` (1 to 50)
// communities, from the start or from where `page_cursor` says.
struct ListCommunities {
  std::optional<std::string> page_cursor;
  std::optional<std::int64_t> limit;

  static constexpr std::string_view record_name = "ListCommunities";
  static constexpr auto fields = std::tuple{json::field("page_cursor", &ListCommunities::page_cursor),
                                            json::field("limit", &ListCommunities::limit)};
};

inline constexpr std::int64_t list_limit = 50;  // the largest page v4 gives

// A page of the community list; `next_page` is the cursor of the page after
// it, unset on the last. Of each community the bot reads the id and name.
struct ListCommunitiesResponse {
  std::vector<CommunityRefView> items;
  std::optional<std::string> next_page;
  std::optional<std::string> prev_page;

  static constexpr std::string_view record_name = "PagedResponse";
  static constexpr auto fields = std::tuple{json::field("items", &ListCommunitiesResponse::items),
                                            json::field("next_page", &ListCommunitiesResponse::next_page),
                                            json::field("prev_page", &ListCommunitiesResponse::prev_page)};
};

// v3's post without `auth`.
struct CreatePost {
  std::string name;
  std::int32_t community_id = 0;
  std::optional<url::Url> url;
  std::optional<std::string> body;
  std::optional<std::string> honeypot;
  std::optional<bool> nsfw;
  std::optional<std::int32_t> language_id;
  std::optional<url::Url> custom_thumbnail;  // left out while unset

  // The v4 form of a v3 post.
  [[nodiscard]] static CreatePost of(const lemmy::CreatePost& post) {
    return {post.name,     post.community_id, post.url,         post.body,
            post.honeypot, post.nsfw,         post.language_id, post.custom_thumbnail};
  }

  static constexpr std::string_view record_name = "CreatePost";
  static constexpr auto fields =
      std::tuple{json::field("name", &CreatePost::name),
                 json::field("community_id", &CreatePost::community_id),
                 json::field("url", &CreatePost::url),
                 json::field("body", &CreatePost::body),
                 json::field("honeypot", &CreatePost::honeypot),
                 json::field("nsfw", &CreatePost::nsfw),
                 json::field("language_id", &CreatePost::language_id),
                 json::field_omitted_when_unset("custom_thumbnail", &CreatePost::custom_thumbnail)};
};

// A page of the community list from the body text, already decoded by its charset.
[[nodiscard]] std::expected<ListCommunitiesResponse, json::Error> read_list_communities_response(
    std::string_view text);

}  // namespace v4

// ---- Decoding ----

// A login response from the raw body bytes (UTF-8 JSON; a byte order mark is not skipped).
[[nodiscard]] std::expected<LoginResponse, json::Error> read_login_response(std::string_view body);

// A community list from the body text, already decoded by its charset.
[[nodiscard]] std::expected<ListCommunitiesResponse, json::Error> read_list_communities_response(
    std::string_view text);

// One community from the body text of a lookup, already decoded by its charset.
[[nodiscard]] std::expected<GetCommunityResponse, json::Error> read_get_community_response(
    std::string_view text);

// The site answer from the body text, already decoded by its charset.
[[nodiscard]] std::expected<GetSiteResponse, json::Error> read_get_site_response(std::string_view text);

// An error answer from the body text.
[[nodiscard]] std::expected<ErrorResponse, json::Error> read_error_response(std::string_view text);

}  // namespace lemmy

// ---- Member kinds and enumerations for the JSON framework ----

template <>
struct json::EnumNames<lemmy::Api> {
  static constexpr std::array<std::string_view, 2> names{"v3", "v4"};
};

template <>
struct json::EnumNames<lemmy::ListingType> {
  static constexpr std::array<std::string_view, 3> names{"All", "Local", "Subscribed"};
};

template <>
struct json::EnumNames<lemmy::SortType> {
  static constexpr std::array<std::string_view, 11> names{"Active", "Hot",          "New",        "Old",
                                                          "TopDay", "TopWeek",      "TopMonth",   "TopYear",
                                                          "TopAll", "MostComments", "NewComments"};
};

template <>
struct json::EnumNames<lemmy::SubscribedType> {
  static constexpr std::array<std::string_view, 3> names{"Subscribed", "NotSubscribed", "Pending"};
};

// A date-time string without zone.
template <>
struct json::ValueTraits<lemmy::DateTime> {
  static bool read(json::Reader& r, lemmy::DateTime& out);
  static void write(json::Writer& w, const lemmy::DateTime& value);
};

// A string that parses as an absolute URL; written as its serialization.
template <>
struct json::ValueTraits<url::Url> {
  static bool read(json::Reader& r, url::Url& out);
  static void write(json::Writer& w, const url::Url& value) { w.string(value.href()); }
};

// The Lemmy messages on the wire: decoding the two responses (what is
// accepted, what it holds, the report of what is not) and encoding the
// request bodies and the query.
#include "lemmy/messages.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "json/query.h"
#include "json/writer.h"
#include "url/form_urlencoded.h"

namespace {

// An object written member by member, so a case can drop or replace one.
struct Members {
  // The order here is the order in the JSON text. The positions in the expected error reports
  // depend on it, and on the length of each value.
  std::vector<std::pair<std::string, std::string>> list;  // name, raw JSON value

  // Works on a copy, so the shared constants below stay as they are and calls can be chained. A
  // name already in the list keeps its place and gets the new raw value; an unknown one goes to
  // the end.
  Members with(const std::string& name, const std::string& value) const {
    Members m = *this;
    for (auto& [n, v] : m.list)
      if (n == name) {
        // `v` is a reference into the copy `m`, so this assignment changes what is returned and
        // not `*this`.
        v = value;
        return m;
      }
    m.list.emplace_back(name, value);
    return m;
  }
  // Gives a copy without the member. A name that is not in the list changes nothing, so a misspelt
  // one would quietly leave the JSON complete.
  Members without(const std::string& name) const {
    Members m = *this;
    std::erase_if(m.list, [&](const auto& member) { return member.first == name; });
    return m;
  }
  // Joins the members as they stand, with no escaping of names and no check of values. That is
  // what lets a case put in a number out of range, an array or a wrong type.
  std::string json() const {
    std::string out = "{";
    // A size above 1 means that a member already follows the opening brace, so only the later ones
    // get a comma. An empty list gives `{}`.
    for (const auto& [n, v] : list) out += (out.size() > 1 ? ",\"" : "\"") + n + "\":" + v;
    return out + "}";
  }
};

// A community that the reader accepts, with every optional member set. Cases derive from it by
// `with` and `without`. A change to the length or order of its members shifts the columns expected
// in `RejectedValuesNameTheProblem`: the community starts at column 30 of a list, and its `id`
// value at column 36.
const Members community{{{"id", "42"},
                         {"name", R"("qivmanga")"},
                         {"title", R"("Manga")"},
                         {"description", R"("Releases")"},
                         {"removed", "false"},
                         {"published", R"("2023-01-02T03:04:05")"},
                         {"updated", R"("2023-06-15T12:00:00.5")"},
                         {"deleted", "false"},
                         {"nsfw", "false"},
                         {"actor_id", R"("https://lemmy.test/c/qivmanga")"},
                         {"local", "true"},
                         {"icon", R"("https://lemmy.test/i.png")"},
                         {"banner", R"("https://lemmy.test/b.png")"},
                         {"hidden", "false"},
                         {"posting_restricted_to_mods", "false"},
                         {"instance_id", "1"}}};

// The numbers mostly differ from each other, so that a value read into the wrong member shows up.
// `community_id` repeats the 42 of the community above.
const Members counts{{{"id", "7"},
                      {"community_id", "42"},
                      {"subscribers", "12"},
                      {"posts", "3"},
                      {"comments", "0"},
                      {"published", R"("2023-01-02T03:04:05")"},
                      {"users_active_day", "1"},
                      {"users_active_week", "2"},
                      {"users_active_month", "3"},
                      {"users_active_half_year", "4"},
                      {"hot_rank", "5"}}};

// One CommunityView; `c` is the raw JSON of its community.
Members view_of(const std::string& c = community.json(), const std::string& subscribed = R"("NotSubscribed")",
                const Members& n = counts) {
  // `c` goes in unquoted, so it may be any JSON value; the positional case passes an array here.
  // `blocked` is the same in every view.
  return Members{{{"community", c}, {"subscribed", subscribed}, {"blocked", "false"}, {"counts", n.json()}}};
}
// Takes a changed community directly. The first parameter has no default, so a bare `view_of()`
// still means the overload above and gives the unchanged community.
Members view_of(const Members& c, const std::string& subscribed = R"("NotSubscribed")",
                const Members& n = counts) {
  return view_of(c.json(), subscribed, n);
}

// Puts the views into the one member of the response. The text before the first view,
// `{"communities":[`, is 16 characters long, which is where the counting of columns in the reports
// starts. No views give an empty array.
std::string list_of(const std::vector<Members>& views) {
  std::string array = "[";
  for (const auto& v : views) array += (array.size() > 1 ? "," : "") + v.json();
  return R"({"communities":)" + array + "]}";
}

// Turns a result into one string, so that a table can compare acceptance and refusal in the same
// way, and a failing test prints the whole report. The value itself is dropped: "OK" says that the
// text was read, not what was read.
template <class T>
std::string outcome(std::expected<T, json::Error> result) {
  return result ? "OK" : result.error().report();
}

std::string list_outcome(const std::string& text) {
  return outcome(lemmy::read_list_communities_response(text));
}

// ---- LoginResponse ----

TEST(LoginResponseRead, TokenIsOptional) {
  struct Case {
    std::string body;
    // `std::nullopt` is expected both for a null token and for one that is not there; the reader
    // makes no difference between them.
    std::optional<std::string> jwt;
  };
  // The fourth body has a `jwt` inside the unknown member `x`, with a number as its value. The
  // expected "t" shows that `x` is skipped whole and that the members may come in any order. The
  // last two bodies give the members as array elements, in the order token, registration,
  // verification.
  for (const Case& c : std::vector<Case>{
           {R"({"jwt":"a.b.c","registration_created":false,"verify_email_sent":false})", "a.b.c"},
           {R"({"jwt":null,"registration_created":false,"verify_email_sent":false})", std::nullopt},
           {R"({"registration_created":false,"verify_email_sent":true})", std::nullopt},
           {R"({"verify_email_sent":false,"x":{"jwt":1},"registration_created":true,"jwt":"t"})", "t"},
           {R"(["t",true,false])", "t"},
           {R"([null,true,false])", std::nullopt},
       }) {
    auto response = lemmy::read_login_response(c.body);
    // Stops the test at the first body that is refused, since the next line reads through
    // `response`; the bodies after it are then not tried.
    ASSERT_TRUE(response) << c.body << ": " << response.error().report();
    EXPECT_EQ(response->jwt, c.jwt) << c.body;
  }
}

TEST(LoginResponseRead, RejectsIncompleteAndWrongBodies) {
  struct Case {
    std::string body;
    std::string report;
  };
  // The column counts characters from 1 and points at the last one read. A missing member is
  // noticed at the closing brace, which in the first body is character 41. A wrong value is
  // reported at its end: the closing quote of "yes" is character 39. The array that is too short
  // is reported at its closing bracket, character 10.
  for (
      const Case& c : std::vector<Case>{
          {R"({"jwt":null,"registration_created":false})",
           R"(Error("missing field `verify_email_sent`", line: 1, column: 41))"},
          // An optional member in positional form is still an element.
          {R"([true,false])",
           R"(Error("invalid type: boolean `true`, expected a string", line: 1, column: 5))"},
          {R"(["t",true])",
           R"(Error("invalid length 2, expected struct LoginResponse with 3 elements", line: 1, column: 10))"},
          {R"({"jwt":"t","registration_created":"yes","verify_email_sent":false})",
           R"(Error("invalid type: string \"yes\", expected a boolean", line: 1, column: 39))"},
          // A byte order mark is not skipped in the raw body.
          {"\xEF\xBB\xBF"
           R"({"registration_created":false,"verify_email_sent":false})",
           R"(Error("expected value", line: 1, column: 1))"},
      }) {
    EXPECT_EQ(outcome(lemmy::read_login_response(c.body)), c.report) << c.body;
  }
}

// ---- ListCommunitiesResponse ----

TEST(ListCommunitiesRead, HoldsEveryMemberOfEveryCommunity) {
  // The second community differs in id, name and subscription, so that mixing up the two elements
  // would be noticed. `{"Pending":null}` is the object form of a variant without content and must
  // read the same as "Pending".
  const auto second =
      view_of(community.with("id", "-3").with("name", R"("qivanime")"), R"({"Pending":null})");
  auto list = lemmy::read_list_communities_response(list_of({view_of(), second}));
  ASSERT_TRUE(list) << list.error().report();
  // The size is asserted before the elements are indexed, because `operator[]` does not check its
  // range.
  ASSERT_EQ(list->communities.size(), 2u);
  const lemmy::CommunityView& view = list->communities[0];
  const lemmy::CommunitySafe& c = view.community;
  EXPECT_EQ(c.id, 42);
  EXPECT_EQ(c.name, "qivmanga");
  EXPECT_EQ(c.title, "Manga");
  EXPECT_EQ(c.description, "Releases");
  EXPECT_EQ(c.published, (lemmy::DateTime{2023, 1, 2, 3, 4, 5, 0}));
  // The last number is in nanoseconds: the text ends in ".5", half a second, so it is 500'000'000.
  // A time without a fraction, like `published` above, gives 0.
  EXPECT_EQ(c.updated, (lemmy::DateTime{2023, 6, 15, 12, 0, 0, 500'000'000}));
  EXPECT_EQ(c.actor_id.href(), "https://lemmy.test/c/qivmanga");
  // Both are optional, and the two lines below go through `->`, which needs a value to be there.
  ASSERT_TRUE(c.icon && c.banner);
  EXPECT_EQ(c.icon->href(), "https://lemmy.test/i.png");
  EXPECT_EQ(c.banner->href(), "https://lemmy.test/b.png");
  EXPECT_TRUE(c.local);
  EXPECT_EQ(c.instance_id, 1);
  EXPECT_EQ(view.subscribed, lemmy::SubscribedType::NotSubscribed);
  EXPECT_EQ(view.counts.community_id, 42);
  EXPECT_EQ(view.counts.users_active_half_year, 4);
  EXPECT_EQ(view.counts.hot_rank, 5);
  EXPECT_EQ(list->communities[1].community.id, -3);
  EXPECT_EQ(list->communities[1].community.name, "qivanime");
  EXPECT_EQ(list->communities[1].subscribed, lemmy::SubscribedType::Pending);
}

// URLs and date-times are parsed from the text itself when it has no escapes,
// from the decoded text when it has.
TEST(ListCommunitiesRead, EscapedURLsAndDateTimesReadAsDecoded) {
  auto list = lemmy::read_list_communities_response(
      list_of({view_of(community.with("actor_id", R"("https:\/\/lemmy.test\/c\/qiv\u006danga")")
                           .with("published", R"("2023-01-02T03:04:05\u002e25")"))}));
  ASSERT_TRUE(list) << list.error().report();
  EXPECT_EQ(list->communities.at(0).community.actor_id.href(), "https://lemmy.test/c/qivmanga");
  EXPECT_EQ(list->communities.at(0).community.published, (lemmy::DateTime{2023, 1, 2, 3, 4, 5, 250'000'000}));
  // A relative URL written with escapes. The report has to quote the decoded text, "/c/qivmanga",
  // and not the one with backslashes. Only this part of the report is searched for, so the column
  // is left open.
  const std::string bad = list_outcome(list_of({view_of(community.with("actor_id", R"("\/c\/qivmanga")"))}));
  EXPECT_NE(bad.find(R"(invalid value: string \"/c/qivmanga\", expected an absolute URL)"), std::string::npos)
      << bad;
}

TEST(ListCommunitiesRead, OptionalMembersAbsentOrNullAreUnset) {
  // The two ways a member can be unset: the first text does not have the four names at all, the
  // second has them with a null value.
  const Members absent =
      community.without("description").without("updated").without("icon").without("banner");
  const Members null = community.with("description", "null")
                           .with("updated", "null")
                           .with("icon", "null")
                           .with("banner", "null");
  for (const Members& c : {absent, null}) {
    auto list = lemmy::read_list_communities_response(list_of({view_of(c)}));
    ASSERT_TRUE(list) << list.error().report();
    const lemmy::CommunitySafe& got = list->communities.at(0).community;
    // One expression for the four members. A failure prints the community's JSON, which tells the
    // absent form from the null form, but not which member was set.
    EXPECT_FALSE(got.description || got.updated || got.icon || got.banner) << c.json();
  }
}

TEST(ListCommunitiesRead, AcceptedValues) {
  struct Case {
    std::string label;
    std::string text;
  };
  // These cases check only that the text is accepted. Some points are easy to miss: `1e400` is too
  // large for a double but sits in a skipped member, the integers are the first and last values of
  // their types, and the positional community needs all 16 elements in the order of `community`,
  // with null in the place of an unset one.
  for (const Case& c : std::vector<Case>{
           {"empty list", R"({"communities":[]})"},
           {"unknown member beside", R"({"next_page":{"a":[1,{"b":null}]},"communities":[],"x":1e400})"},
           {"surrounding white space", " \t\r\n" + list_of({view_of()}) + " \t\r\n"},
           {"int32 edges",
            list_of({view_of(community.with("id", "2147483647").with("instance_id", "-2147483648"))})},
           {"int64 edges", list_of({view_of(community, R"("Subscribed")",
                                            counts.with("subscribers", "9223372036854775807")
                                                .with("comments", "-9223372036854775808"))})},
           {"six fraction digits",
            list_of({view_of(community.with("updated", R"("2022-12-31T23:59:59.123456")"))})},
           {"subscribed Pending", list_of({view_of(community, R"("Pending")")})},
           {"subscribed object form", list_of({view_of(community, R"({"Subscribed":null})")})},
           {"URL with spaces around",
            list_of({view_of(community.with("actor_id", R"(" https://lemmy.test/ ")"))})},
           {"non-special URL", list_of({view_of(community.with("icon", R"("data:,x")"))})},
           {"positional community",
            list_of(
                {view_of(R"([42,"n","t",null,false,"2023-01-02T03:04:05",null,false,false,"https://l.test/",)"
                         R"(true,null,null,false,false,1])")})},
       }) {
    EXPECT_EQ(list_outcome(c.text), "OK") << c.label << ": " << c.text;
  }
}

TEST(ListCommunitiesRead, RejectedValuesNameTheProblem) {
  struct Case {
    std::string label;
    std::string text;
    std::string report;
  };
  // An accepted list of 666 characters. The two cases that add to it expect the first character
  // that is not white space after its end: 667 for the brace of "{}", and 668 for the x, which
  // follows a space.
  const std::string one = list_of({view_of()});
  // Columns follow from the lengths in the constants above. The list's opening takes 16
  // characters, `{"community":{` 14 and `"id":` 5, so the ten digits of 2147483648 end at 45. The
  // full community ends at column 402; without `"title":"Manga",`, which is 16 characters, its
  // closing brace is at 386, where the missing member is reported. A duplicate is reported at the
  // end of the second name, before its value is read.
  for (
      const Case& c : std::vector<Case>{
          {"error body", R"({"error":"not_logged_in"})",
           R"(Error("missing field `communities`", line: 1, column: 25))"},
          {"no title", list_of({view_of(community.without("title"))}),
           R"(Error("missing field `title`", line: 1, column: 386))"},
          {"id beyond int32", list_of({view_of(community.with("id", "2147483648"))}),
           R"(Error("invalid value: integer `2147483648`, expected i32", line: 1, column: 45))"},
          {"whole number with fraction",
           list_of({view_of(community, R"("Subscribed")", counts.with("subscribers", "12.0"))}),
           R"(Error("invalid type: floating point `12`, expected i64", line: 1, column: 498))"},
          {"whole number with exponent",
           list_of({view_of(community, R"("Subscribed")", counts.with("posts", "3e0"))}),
           R"(Error("invalid type: floating point `3`, expected i64", line: 1, column: 508))"},
          {"date-time with zone",
           list_of({view_of(community.with("updated", R"("2022-12-31T23:59:59.123456Z")"))}),
           R"j(Error("invalid value: string \"2022-12-31T23:59:59.123456Z\", expected a date-time without zone (trailing input)", line: 1, column: 186))j"},
          {"impossible date", list_of({view_of(community.with("published", R"("2023-02-29T00:00:00")"))}),
           R"j(Error("invalid value: string \"2023-02-29T00:00:00\", expected a date-time without zone (input is out of range)", line: 1, column: 146))j"},
          {"relative URL", list_of({view_of(community.with("actor_id", R"("/c/qivmanga")"))}),
           R"(Error("invalid value: string \"/c/qivmanga\", expected an absolute URL", line: 1, column: 234))"},
          {"lower-case pending", list_of({view_of(community, R"("pending")")}),
           R"(Error("unknown variant `pending`, expected one of `Subscribed`, `NotSubscribed`, `Pending`", line: 1, column: 425))"},
          {"object form with a value", list_of({view_of(community, R"({"Pending":0})")}),
           R"(Error("invalid type: integer `0`, expected unit", line: 1, column: 428))"},
          {"second document", one + "{}", R"(Error("trailing characters", line: 1, column: 667))"},
          {"trailing character", one + " x", R"(Error("trailing characters", line: 1, column: 668))"},
          {"duplicate member", R"({"communities":[],"communities":[]})",
           R"(Error("duplicate field `communities`", line: 1, column: 31))"},
      }) {
    EXPECT_EQ(list_outcome(c.text), c.report) << c.label << ": " << c.text;
  }
}

// ---- Request bodies and query ----

TEST(RequestBodies, CreatePostWritesAllEightMembersInOrder) {
  // `url`, `body` and `honeypot` are not set here and are still expected as null, each in its
  // fixed place between the others.
  lemmy::CreatePost post;
  post.name = "Chapter 1";
  post.community_id = 12;
  post.nsfw = false;
  post.language_id = 37;
  post.auth = "tok";
  EXPECT_EQ(json::write_compact(post),
            R"({"name":"Chapter 1","community_id":12,"url":null,"body":null,"honeypot":null,"nsfw":false,)"
            R"("language_id":37,"auth":"tok"})");

  // The parser normalises the URL, and the body gets the normalised form: scheme and host in lower
  // case, the space as `%20`.
  post.url = url::parse("HTTPS://Example.org/a b");
  // The line feeds here are real ones. In the expected text, a raw literal, `\n` is the
  // two-character JSON escape. That text also contains `)"`, which would end a plain raw literal
  // too early, hence the delimiter `j`.
  post.body = "[Reddit](https://r.test/)\n\n[Discord](https://d.test/)";
  EXPECT_EQ(
      json::write_compact(post),
      R"({"name":"Chapter 1","community_id":12,"url":"https://example.org/a%20b",)"
      R"j("body":"[Reddit](https://r.test/)\n\n[Discord](https://d.test/)","honeypot":null,"nsfw":false,)j"
      R"("language_id":37,"auth":"tok"})");

  // A post kept on disk has no token, and its JSON no `auth`.
  post.auth.reset();
  // An unset token is treated differently from the unset `honeypot`: the one disappears with its
  // name, the other is written as null.
  EXPECT_EQ(
      json::write_compact(post),
      R"({"name":"Chapter 1","community_id":12,"url":"https://example.org/a%20b",)"
      R"j("body":"[Reddit](https://r.test/)\n\n[Discord](https://d.test/)","honeypot":null,"nsfw":false,)j"
      R"("language_id":37})");
}

TEST(RequestBodies, LoginEscapesOnlyWhatJsonNeeds) {
  // The quote, the backslash, the line feed and the control character 1 are escaped; the slash and
  // the UTF-8 bytes of the letter and the emoji pass through unchanged. The expected text is an
  // ordinary literal because a raw one would not turn `\xC3` into a byte.
  EXPECT_EQ(
      json::write_compact(lemmy::Login{"bot", "a\"b\\c\nd\x01 \xC3\xA4\xF0\x9F\x94\x91/", std::nullopt}),
      "{\"username_or_email\":\"bot\",\"password\":\"a\\\"b\\\\c\\nd\\u0001 \xC3\xA4\xF0\x9F\x94\x91/\"}");
}

// The code of two-factor login is a member only when there is one: the
// login of an account without it keeps its bytes.
TEST(RequestBodies, LoginCarriesTheTwoFactorCodeOnlyWhenItHasOne) {
  // The code is text, not a number, so its leading zero must reach the body.
  EXPECT_EQ(json::write_compact(lemmy::Login{"bot", "pw", "012345"}),
            R"({"username_or_email":"bot","password":"pw","totp_2fa_token":"012345"})");
  // No initialiser gives `stay_logged_in`; the type itself brings the value true. It stays the
  // last member, after the code when there is one, as the next check shows.
  EXPECT_EQ(json::write_compact(lemmy::LoginStayingLoggedIn{"bot", "pw", std::nullopt}),
            R"({"username_or_email":"bot","password":"pw","stay_logged_in":true})");
  EXPECT_EQ(json::write_compact(lemmy::LoginStayingLoggedIn{"bot", "pw", "012345"}),
            R"({"username_or_email":"bot","password":"pw","totp_2fa_token":"012345","stay_logged_in":true})");
}

// API v4's post is v3's without the token, which travels in the header.
TEST(RequestBodies, CreatePostOfV4LeavesOutTheToken) {
  lemmy::CreatePost post;
  post.name = "Chapter 1";
  post.community_id = 12;
  post.url = url::parse("https://example.org/a");
  post.nsfw = false;
  post.language_id = 37;
  // Set on purpose: only with a token in the source post does its absence from the result show
  // that `of` leaves it out.
  post.auth = "tok";
  EXPECT_EQ(json::write_compact(lemmy::v4::CreatePost::of(post)),
            R"({"name":"Chapter 1","community_id":12,"url":"https://example.org/a","body":null,)"
            R"("honeypot":null,"nsfw":false,"language_id":37})");
}

TEST(RequestQuery, OnlySetParametersInOrder) {
  lemmy::ListCommunities query;
  // With nothing set there are no pairs at all, rather than names with empty values.
  EXPECT_TRUE(json::query_pairs(query).empty());

  // Covers the characters that form encoding changes, the space to `+` and the slash to `%2F`, and
  // three that it keeps: the full stop, the hyphen and the underscore.
  query.auth = "a b/c.d-e_f";
  const auto pairs = json::query_pairs(query);
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(url::form_urlencode(pairs), "auth=a+b%2Fc.d-e_f");

  // `auth` was set first but is expected last: the order comes from the record, not from the
  // assignments. The name `type_` keeps its underscore, and the limit of -1 is written as it is,
  // with no check of its range.
  query.type_ = lemmy::ListingType::Local;
  query.sort = lemmy::SortType::MostComments;
  query.page = 2;
  query.limit = -1;
  EXPECT_EQ(url::form_urlencode(json::query_pairs(query)),
            "type_=Local&sort=MostComments&page=2&limit=-1&auth=a+b%2Fc.d-e_f");
}

// ---- GetCommunity and its response ----

TEST(GetCommunityQuery, NameThenAuthWhenSet) {
  lemmy::GetCommunity query;
  EXPECT_TRUE(json::query_pairs(query).empty());
  query.name = "qiv manga";
  query.auth = "t/k";
  EXPECT_EQ(url::form_urlencode(json::query_pairs(query)), "name=qiv+manga&auth=t%2Fk");
  // Set last and expected first, and a negative id is written with its sign.
  query.id = -7;
  EXPECT_EQ(url::form_urlencode(json::query_pairs(query)), "id=-7&name=qiv+manga&auth=t%2Fk");
}

TEST(GetCommunityResponseRead, TakesIdAndNameAndSkipsTheRest) {
  // A 0.19 answer: zoned times and members the list response does not know.
  const std::string text =
      R"({"community_view":{"community":{"id":5,"name":"qivmanga","title":"Manga","published":)"
      R"("2023-06-12T08:15:30.123456Z","visibility":"Public"},"subscribed":"Subscribed","counts":{},)"
      R"("banned_from_community":false},"moderators":[],"discussion_languages":[]})";
  // The list reader refuses a time ending in Z, as a case above shows. This reader has to pass
  // over it, and over the empty `counts`, because it takes only the id and the name.
  auto response = lemmy::read_get_community_response(text);
  ASSERT_TRUE(response) << response.error().report();
  EXPECT_EQ(response->community_view.community.id, 5);
  EXPECT_EQ(response->community_view.community.name, "qivmanga");
  // The positional form holds the members this record has.
  auto positional = lemmy::read_get_community_response(R"([[[9,"qivanime"]]])");
  // Three arrays for three records: the outer one is the response, the middle one its view, and
  // the inner one the community with id and name.
  ASSERT_TRUE(positional) << positional.error().report();
  EXPECT_EQ(positional->community_view.community.id, 9);
}

TEST(GetCommunityResponseRead, RejectedBodiesNameTheProblem) {
  // `{"community_view":{"community":` takes 31 characters, so columns can be counted from there.
  // In the second case the community itself has 19, and its closing brace, where the missing id is
  // noticed, is at 50. In the duplicate case the second `"id"` ends 12 characters on, at 43.
  struct Case {
    std::string text, report;
  } cases[] = {
      {R"({"error":"couldnt_find_community"})",
       R"(Error("missing field `community_view`", line: 1, column: 34))"},
      {R"({"community_view":{"community":{"name":"qivmanga"}}})",
       R"(Error("missing field `id`", line: 1, column: 50))"},
      {R"({"community_view":{"community":{"id":2147483648,"name":"x"}}})",
       R"(Error("invalid value: integer `2147483648`, expected i32", line: 1, column: 47))"},
      {R"({"community_view":{"community":{"id":1,"id":2,"name":"x"}}})",
       R"(Error("duplicate field `id`", line: 1, column: 43))"},
      {R"({"community_view":{"community":{"id":1,"name":"x"}}} x)",
       R"(Error("trailing characters", line: 1, column: 54))"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome(lemmy::read_get_community_response(c.text)), c.report) << c.text;
}

// ---- API v4's community list ----

TEST(V4ListCommunities, QueryOfCursorAndLimitWhenSet) {
  lemmy::v4::ListCommunities query;
  EXPECT_TRUE(json::query_pairs(query).empty());
  query.limit = 50;
  EXPECT_EQ(url::form_urlencode(json::query_pairs(query)), "limit=50");
  // Set after the limit but expected before it. The plus sign has to become `%2B`, since a bare
  // `+` in a form-encoded query reads as a space.
  query.page_cursor = "Pa+1/2=";
  EXPECT_EQ(url::form_urlencode(json::query_pairs(query)), "page_cursor=Pa%2B1%2F2%3D&limit=50");
}

TEST(V4ListCommunitiesRead, ItemsAndTheCursorOfTheNextPage) {
  // A 1.0 page: the community with its counts inside, ap_id, zoned times.
  const std::string text =
      R"({"items":[{"community":{"id":5,"name":"qivmanga","ap_id":"https://lemmy.test/c/qivmanga",)"
      R"("published_at":"2025-12-04T06:51:19.661026Z","subscribers":3},"can_mod":false},)"
      R"({"community":{"id":6,"name":"qivanime"}}],"next_page":"PZmlsbGVy"})";
  // The first item has members this reader does not keep, the second has only id and name. Both
  // must be read, so nothing but these two can be required of a community.
  auto page = lemmy::v4::read_list_communities_response(text);
  ASSERT_TRUE(page) << page.error().report();
  ASSERT_EQ(page->items.size(), 2u);
  EXPECT_EQ(page->items[1].community.id, 6);
  EXPECT_EQ(page->items[0].community.name, "qivmanga");
  EXPECT_EQ(page->next_page, "PZmlsbGVy");
  EXPECT_FALSE(page->prev_page);
  // A last page: the null cursor reads as unset, just like the absent `prev_page` of the page
  // above, so a caller can stop on either.
  auto last = lemmy::v4::read_list_communities_response(R"({"items":[],"prev_page":"x","next_page":null})");
  ASSERT_TRUE(last) << last.error().report();
  EXPECT_FALSE(last->next_page);
  // The body of the older list, under its own member name, is refused and not taken for an empty
  // page. The report comes at the closing brace, character 18.
  EXPECT_EQ(outcome(lemmy::v4::read_list_communities_response(R"({"communities":[]})")),
            R"(Error("missing field `items`", line: 1, column: 18))");
  EXPECT_EQ(outcome(lemmy::v4::read_list_communities_response(R"({"items":[],"next_page":7})")),
            R"(Error("invalid type: integer `7`, expected a string", line: 1, column: 25))");
}

TEST(ErrorResponseRead, CodeOfAnErrorObject) {
  // Only `error` matters, so the null `message` beside it does no harm. The three refusals below
  // are a text that is no JSON, an `error` that is an object and not a string, and an object
  // without `error`.
  auto code = lemmy::read_error_response(R"({"error":"rate_limit_error","message":null})");
  ASSERT_TRUE(code);
  EXPECT_EQ(code->error, "rate_limit_error");
  EXPECT_FALSE(lemmy::read_error_response("404: FileNotFound"));
  EXPECT_FALSE(lemmy::read_error_response(R"({"error":{"code":1}})"));
  EXPECT_FALSE(lemmy::read_error_response(R"({"message":"x"})"));
}

}  // namespace

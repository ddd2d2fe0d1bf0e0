#include <gtest/gtest.h>

#include "http/internal/hop.h"

namespace http {
namespace {

Hop post_hop(std::string_view target) {
  Hop hop{Method::post, *url::parse(target), {}, std::string(R"({"a":1})")};
  for (auto [name, value] :
       std::initializer_list<std::pair<const char*, const char*>>{{"Accept", "*/*"},
                                                                  {"Content-Type", "application/json"},
                                                                  {"Content-Length", "7"},
                                                                  {"Content-Encoding", "identity"},
                                                                  {"Transfer-Encoding", "chunked"},
                                                                  {"Authorization", "Basic dTpw"},
                                                                  {"Cookie", "a=b"},
                                                                  {"cookie2", "c"},
                                                                  {"Proxy-Authorization", "Basic eA=="},
                                                                  {"WWW-Authenticate", "Basic"}})
    hop.headers.emplace_back(name, value);
  return hop;
}

std::string names(const Headers& headers) {
  std::string out;
  for (const auto& [name, value] : headers) out += name + ",";
  return out;
}

struct StatusCase {
  int status;
  bool followed;
  Method method;
  bool keeps_body;
};

void PrintTo(const StatusCase& c, std::ostream* out) { *out << c.status; }

class RedirectStatus : public testing::TestWithParam<StatusCase> {};

TEST_P(RedirectStatus, MethodBodyAndEntityHeaders) {
  const auto& c = GetParam();
  auto next = follow_redirect(post_hop("http://h.test/a"), c.status, "/b", {"auth"});
  ASSERT_EQ(next.has_value(), c.followed);
  if (!next) return;
  EXPECT_EQ(next->url.href(), "http://h.test/b");
  EXPECT_EQ(next->method, c.method);
  if (c.keeps_body) {
    EXPECT_EQ(next->body, R"({"a":1})");
    EXPECT_EQ(
        names(next->headers),
        "Accept,Content-Type,Content-Length,Content-Encoding,Transfer-Encoding,Authorization,Cookie,cookie2,"
        "Proxy-Authorization,WWW-Authenticate,Referer,");
  } else {
    EXPECT_FALSE(next->body);
    EXPECT_EQ(names(next->headers),
              "Accept,Authorization,Cookie,cookie2,Proxy-Authorization,WWW-Authenticate,Referer,");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, RedirectStatus,
    testing::Values(StatusCase{301, true, Method::get, false}, StatusCase{302, true, Method::get, false},
                    StatusCase{303, true, Method::get, false}, StatusCase{307, true, Method::post, true},
                    StatusCase{308, true, Method::post, true}, StatusCase{300, false, Method::get, false},
                    StatusCase{304, false, Method::get, false}, StatusCase{200, false, Method::get, false}),
    [](const auto& test) { return std::to_string(test.param.status); });

struct TargetCase {
  std::string name;
  std::string from;
  std::string location;
  std::string to;       // empty: not followed
  bool keeps_auth;      // Authorization, Cookie, ... still there
  std::string referer;  // empty: none
};

void PrintTo(const TargetCase& c, std::ostream* out) { *out << c.name; }

class RedirectTarget : public testing::TestWithParam<TargetCase> {};

TEST_P(RedirectTarget, UrlAuthHeadersAndReferer) {
  const auto& c = GetParam();
  auto next = follow_redirect(post_hop(c.from), 307, c.location, {"auth"});
  if (c.to.empty()) {
    EXPECT_FALSE(next);
    return;
  }
  ASSERT_TRUE(next);
  EXPECT_EQ(next->url.href(), c.to);
  for (const char* name : {"Authorization", "Cookie", "cookie2", "Proxy-Authorization", "WWW-Authenticate"})
    EXPECT_EQ(find_header(next->headers, name) != nullptr, c.keeps_auth) << name;
  const std::string* referer = find_header(next->headers, "Referer");
  EXPECT_EQ(referer ? *referer : "", c.referer);
}

INSTANTIATE_TEST_SUITE_P(Targets, RedirectTarget,
                         testing::ValuesIn(std::vector<TargetCase>{
                             {"SameHostRelative", "http://h.test/a/b?q=1#f", "c", "http://h.test/a/c", true,
                              "http://h.test/a/b?q=1"},
                             {"DefaultPortIsSamePort", "http://h.test/a", "http://h.test:80/b",
                              "http://h.test/b", true, "http://h.test/a"},
                             // Another origin gets the origin alone as Referer.
                             {"OtherPort", "http://h.test/a", "http://h.test:8080/b", "http://h.test:8080/b",
                              false, "http://h.test/"},
                             {"OtherHost", "https://h.test/a?q=1", "https://other.test/b",
                              "https://other.test/b", false, "https://h.test/"},
                             {"OtherHostFromPort", "https://h.test:8443/a", "https://other.test/b",
                              "https://other.test/b", false, "https://h.test:8443/"},
                             {"SchemeChangeChangesDefaultPort", "http://h.test/a", "https://h.test/b",
                              "https://h.test/b", false, "http://h.test/"},
                             {"SchemeChangeSamePort", "http://h.test:8080/a", "https://h.test:8080/b",
                              "https://h.test:8080/b", false, "http://h.test:8080/"},
                             {"HttpsToHttpSendsNoReferer", "https://h.test:8080/a", "http://h.test:8080/b",
                              "http://h.test:8080/b", false, ""},
                             {"RefererWithoutCredentials", "http://u:p@h.test/a#top", "/b",
                              "http://u:p@h.test/b", true, "http://h.test/a"},
                             {"OtherOriginWithoutCredentials", "http://u:p@h.test/a#top", "http://o.test/b",
                              "http://o.test/b", false, "http://h.test/"},
                             // The token in the query never reaches a Referer.
                             {"AuthQueryGivesOrigin",
                              "https://h.test/api/v3/community/list?auth=tok&limit=50", "/b",
                              "https://h.test/b", true, "https://h.test/"},
                             {"EncodedAuthNameGivesOrigin", "https://h.test/x?limit=5&a%75th=tok", "/b",
                              "https://h.test/b", true, "https://h.test/"},
                             {"AuthorIsNotAuth", "https://h.test/x?author=me", "/b", "https://h.test/b", true,
                              "https://h.test/x?author=me"},
                             {"InvalidLocation", "http://h.test/a", "http://[oops/", "", false, ""},
                         }),
                         [](const auto& test) { return test.param.name; });

TEST(Redirect, SecretNamesAreTheCallers) {
  auto referer = [](const std::vector<std::string>& names) {
    auto next = follow_redirect(post_hop("https://h.test/x?key=k&auth=a"), 302, "/b", names);
    return *find_header(next->headers, "Referer");
  };
  EXPECT_EQ(referer({}), "https://h.test/x?key=k&auth=a");
  EXPECT_EQ(referer({"key"}), "https://h.test/");
}

TEST(Redirect, NoLocationIsFinal) {
  EXPECT_FALSE(follow_redirect(post_hop("http://h.test/"), 302, std::nullopt, {"auth"}));
}

TEST(BasicCredentials, DecodesUserAndPassword) {
  EXPECT_EQ(basic_credentials("Aladdin", "open%20sesame"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  EXPECT_EQ(basic_credentials("u", ""), "Basic dTo=");
}

}  // namespace
}  // namespace http

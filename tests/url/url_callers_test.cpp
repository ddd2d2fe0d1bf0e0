// What the rest of the program relies on from the URL layer.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "url/form_urlencoded.h"
#include "url/url.h"

namespace {

struct HrefCase {
  const char* what;
  const char* base;  // nullptr: no base
  std::string input;
  const char* href;  // nullptr: failure
};

const HrefCase href_cases[] = {
    {"upper-case host lowered", nullptr, "https://Lemmy.EXAMPLE.org/api", "https://lemmy.example.org/api"},
    {"default port dropped", nullptr, "https://lemmy.example:443/x", "https://lemmy.example/x"},
    {"other port kept", nullptr, "https://lemmy.example:8443/x", "https://lemmy.example:8443/x"},
    {"bare file name without base", nullptr, "chapter-12.html", nullptr},
    {"hex and short IPv4", nullptr, "http://0x7f.1/feed", "http://127.0.0.1/feed"},
    {"IDN to punycode", nullptr, "https://bücher.de/p", "https://xn--bcher-kva.de/p"},
    {"space in path", nullptr, "https://example.com/a b/c", "https://example.com/a%20b/c"},
    {"relative Location", "https://feeds.example/a/b/feed.json?x=1", "../next?p=2",
     "https://feeds.example/a/next?p=2"},
    {"absolute-path Location", "https://feeds.example/a/b/feed.json", "/top", "https://feeds.example/top"},
    {"scheme-relative Location", "https://feeds.example/a", "//cdn.example/f", "https://cdn.example/f"},
    {"invalid UTF-8 as U+FFFD", nullptr, "https://example.com/\xff?\xc3",
     "https://example.com/%EF%BF%BD?%EF%BF%BD"},
    {"dot segments in %2e form", nullptr, "https://example.com/a/%2E%2e/b/.%2e/c", "https://example.com/c"},
    {"host with forbidden code point", nullptr, "https://exa mple.com/", nullptr},
    {"port out of range", nullptr, "https://example.com:65536/", nullptr},
    {"IPv6 compressed", nullptr, "http://[0:0:0:0:0:0:0:1]:8080/", "http://[::1]:8080/"},
    // Components longer than sixteen bytes, with the byte that matters past
    // the first sixteen and in the last, overlapping block.
    {"long host lowered to its last byte", nullptr, "https://WWW.FEEDS.EXAMPLE.ORG/",
     "https://www.feeds.example.org/"},
    {"long host with a forbidden code point at its end", nullptr, "https://www.feeds.example.or<g/", nullptr},
    {"long host with a Punycode label", nullptr, "https://WWW.FEEDS.EXAMPLE.XN--BCHER-KVA.DE/",
     "https://www.feeds.example.xn--bcher-kva.de/"},
    {"long host with a non-ASCII label", nullptr, "https://www.feeds.example.bücher.de/",
     "https://www.feeds.example.xn--bcher-kva.de/"},
    {"long host with a percent-escape", nullptr, "https://www.feeds.example.%6Frg/",
     "https://www.feeds.example.org/"},
    {"long user info, host and port", nullptr,
     "https://user.name.that.is.long:pa:ss@www.feeds.example.org:8443/",
     "https://user.name.that.is.long:pa%3Ass@www.feeds.example.org:8443/"},
    {"long path segment", nullptr, "https://example.com/abcdefghijklmnopq{r}st u\"v",
     "https://example.com/abcdefghijklmnopq%7Br%7Dst%20u%22v"},
    {"long path segment with controls", nullptr, "https://example.com/abcdefghijklmnop\x01q\x7Fr",
     "https://example.com/abcdefghijklmnop%01q%7Fr"},
    {"backslash ends a long segment of a special URL", nullptr, "https://example.com/abcdefghijklmnop\\q",
     "https://example.com/abcdefghijklmnop/q"},
    {"backslash kept in a long segment of another URL", nullptr, "sc://example.com/abcdefghijklmnop\\q",
     "sc://example.com/abcdefghijklmnop\\q"},
    {"long query of a special URL", nullptr, "https://example.com/?abcdefghijklmnopq'r\"s#t",
     "https://example.com/?abcdefghijklmnopq%27r%22s#t"},
    {"long query of another URL", nullptr, "sc://h/?abcdefghijklmnopq'r#t", "sc://h/?abcdefghijklmnopq'r#t"},
    {"long fragment", nullptr, "https://example.com/#abcdefghijklmnopq`r s",
     "https://example.com/#abcdefghijklmnopq%60r%20s"},
    {"tab and newline past sixteen bytes", nullptr, "https://www.feeds.exam\tple.org/a\nb",
     "https://www.feeds.example.org/ab"},
};

TEST(UrlCallers, Hrefs) {
  for (const auto& tc : href_cases) {
    SCOPED_TRACE(tc.what);
    std::optional<url::Url> base;
    if (tc.base) {
      base = url::parse(tc.base);
      ASSERT_TRUE(base);
    }
    const auto parsed = url::parse(tc.input, base ? &*base : nullptr);
    if (tc.href == nullptr) {
      EXPECT_FALSE(parsed) << parsed->href();
    } else {
      ASSERT_TRUE(parsed);
      EXPECT_EQ(parsed->href(), tc.href);
    }
  }
}

// Bytes that are not UTF-8 decode to U+FFFD, one per maximal invalid subpart.
TEST(UrlCallers, InvalidUtf8) {
  constexpr const char* fffd = "%EF%BF%BD";
  const std::pair<std::string, int> cases[] = {
      {"\xff", 1},              // never valid
      {"\xe2\x82", 1},          // a truncated three-byte sequence
      {"\xc0\xaf", 2},          // an overlong form: two bytes, two subparts
      {"\xed\xa0\x80", 3},      // a surrogate
      {"\xf0\x80\x80", 3},      // F0 needs 90..BF next
      {"\xf4\x90\x80\x80", 4},  // above U+10FFFF
      {"\xf0\x9f\x98", 1},      // a truncated four-byte sequence
  };
  for (const auto& [bytes, count] : cases) {
    const auto u = url::parse("https://example.com/a" + bytes + "b");
    ASSERT_TRUE(u);
    std::string expected = "https://example.com/a";
    for (int i = 0; i < count; ++i) expected += fffd;
    EXPECT_EQ(u->href(), expected + "b");
  }
  // Valid UTF-8 is kept as it is, percent-encoded.
  EXPECT_EQ(url::parse("https://example.com/\xf0\x9f\x98\x80")->href(), "https://example.com/%F0%9F%98%80");
}

TEST(UrlCallers, Components) {
  const auto u = url::parse("https://user:pa%20ss@Example.com:8443/a/b?q=1#frag");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme(), "https");
  EXPECT_EQ(u->username(), "user");
  EXPECT_EQ(u->password(), "pa%20ss");
  EXPECT_EQ(u->host(), "example.com");
  EXPECT_EQ(u->host_kind(), url::HostKind::domain);
  EXPECT_EQ(u->port(), 8443);
  EXPECT_EQ(u->pathname(), "/a/b");
  EXPECT_EQ(u->query(), "q=1");
  EXPECT_EQ(u->fragment(), "frag");
  EXPECT_TRUE(u->is_special());
  EXPECT_TRUE(u->has_credentials());

  const auto plain = url::parse("http://example.com");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->port(), std::nullopt);
  EXPECT_EQ(plain->port_or_default(), 80);
  EXPECT_EQ(plain->pathname(), "/");
  EXPECT_EQ(plain->query(), std::nullopt);
  EXPECT_EQ(plain->fragment(), std::nullopt);
  EXPECT_FALSE(plain->has_credentials());

  const auto bare = url::parse("https://example.com/?#");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->query(), "");
  EXPECT_EQ(bare->fragment(), "");
}

TEST(UrlCallers, HostKinds) {
  const std::pair<const char*, url::HostKind> cases[] = {
      {"mailto:x@y", url::HostKind::none},     {"file:///etc/p", url::HostKind::empty},
      {"https://a.b/", url::HostKind::domain}, {"http://10.1/", url::HostKind::ipv4},
      {"http://[::1]/", url::HostKind::ipv6},  {"sc://Opaque/", url::HostKind::opaque},
  };
  for (const auto& [input, kind] : cases) {
    const auto u = url::parse(input);
    ASSERT_TRUE(u) << input;
    EXPECT_EQ(u->host_kind(), kind) << input;
  }
  EXPECT_EQ(url::parse("http://[::1]/")->host(), "[::1]");
  EXPECT_EQ(url::parse("sc://Opaque/")->host(), "Opaque");
  EXPECT_TRUE(url::parse("mailto:x@y")->has_opaque_path());
}

TEST(UrlCallers, WithoutCredentialsAndFragment) {
  const auto u = url::parse("https://user:secret@example.com:8443/p?q=1#top");
  ASSERT_TRUE(u);
  const url::Url stripped = u->without_credentials_and_fragment();
  EXPECT_EQ(stripped.href(), "https://example.com:8443/p?q=1");
  EXPECT_EQ(stripped.host(), "example.com");
  EXPECT_EQ(stripped.query(), "q=1");
  EXPECT_EQ(stripped.fragment(), std::nullopt);
  EXPECT_FALSE(stripped.has_credentials());
}

TEST(UrlCallers, WithQuery) {
  const auto u = url::parse("https://lemmy.example/api/v3/community/list?old=1#f");
  ASSERT_TRUE(u);
  const url::Url replaced = u->with_query("auth=abc%2Fdef");
  EXPECT_EQ(replaced.href(), "https://lemmy.example/api/v3/community/list?auth=abc%2Fdef#f");
  EXPECT_EQ(replaced.query(), "auth=abc%2Fdef");
  EXPECT_EQ(replaced.fragment(), "f");
  EXPECT_EQ(u->with_query(std::nullopt).href(), "https://lemmy.example/api/v3/community/list#f");
  EXPECT_EQ(u->with_query("").href(), "https://lemmy.example/api/v3/community/list?#f");
  // What the query state would encode is encoded, so the result reads back the same.
  const url::Url spaced = u->with_query("a b'c");
  EXPECT_EQ(spaced.href(), "https://lemmy.example/api/v3/community/list?a%20b%27c#f");
  EXPECT_EQ(url::parse(spaced.href())->href(), spaced.href());
}

TEST(UrlCallers, DefaultPortAndPercentDecode) {
  EXPECT_EQ(url::default_port("http"), 80);
  EXPECT_EQ(url::default_port("https"), 443);
  EXPECT_EQ(url::default_port("ws"), 80);
  EXPECT_EQ(url::default_port("wss"), 443);
  EXPECT_EQ(url::default_port("ftp"), 21);
  EXPECT_EQ(url::default_port("file"), std::nullopt);
  EXPECT_EQ(url::default_port("gopher"), std::nullopt);
  EXPECT_EQ(url::percent_decode("a%41%zz%4%c3%A9%"), "aA%zz%4\xc3\xa9%");
}

TEST(FormUrlencoded, Bytes) {
  const std::pair<std::string, std::string> cases[] = {
      {"abcXYZ019*-._", "abcXYZ019*-._"},   {"a b", "a+b"},  {"a/b", "a%2Fb"},
      {"a+b&c=d~!", "a%2Bb%26c%3Dd%7E%21"}, {"é", "%C3%A9"}, {std::string("\x00\xff", 2), "%00%FF"},
  };
  for (const auto& [text, encoded] : cases) {
    std::string out = "x=";
    url::form_urlencode_append(out, text);
    EXPECT_EQ(out, "x=" + encoded) << text;
  }
}

TEST(FormUrlencoded, Pairs) {
  const std::vector<std::pair<std::string, std::string>> none;
  EXPECT_EQ(url::form_urlencode(none), "");
  const std::vector<std::pair<std::string, std::string>> pairs = {{"auth", "tok en/1"}, {"", ""}, {"k", "v"}};
  EXPECT_EQ(url::form_urlencode(pairs), "auth=tok+en%2F1&=&k=v");
}

}  // namespace

#include "http/internal/proxy.h"

#include <gtest/gtest.h>

#include <map>

#include "url/url.h"

namespace http {
namespace {

EnvGetter fake(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

std::string selected(const ProxyTable& table, std::string_view target) {
  auto parsed = url::parse(target);
  EXPECT_TRUE(parsed) << target;
  auto proxy = table.select(*parsed);
  return proxy ? proxy->url : "direct";
}

struct TableCase {
  std::string name;
  std::map<std::string, std::string> env;
  std::string http_target;   // proxy chosen for http://example.com/
  std::string https_target;  // proxy chosen for https://example.com/
};

void PrintTo(const TableCase& c, std::ostream* out) { *out << c.name; }

class ProxyTableTest : public testing::TestWithParam<TableCase> {};

TEST_P(ProxyTableTest, ChoosesProxyPerScheme) {
  const auto& c = GetParam();
  ProxyTable table = ProxyTable::from_environment(fake(c.env));
  EXPECT_EQ(selected(table, "http://example.com/"), c.http_target);
  EXPECT_EQ(selected(table, "https://example.com/"), c.https_target);
}

INSTANTIATE_TEST_SUITE_P(
    Environments, ProxyTableTest,
    testing::ValuesIn(std::vector<TableCase>{
        {"Nothing", {}, "direct", "direct"},
        {"UpperCase",
         {{"HTTP_PROXY", "http://p:1"}, {"HTTPS_PROXY", "http://q:2"}},
         "http://p:1",
         "http://q:2"},
        {"LowerCase",
         {{"http_proxy", "http://p:1"}, {"https_proxy", "https://q:2"}},
         "http://p:1",
         "https://q:2"},
        {"UpperWins", {{"HTTP_PROXY", "http://a:1"}, {"http_proxy", "http://b:1"}}, "http://a:1", "direct"},
        {"InvalidUpperFallsBack",
         {{"HTTP_PROXY", "ftp://a:1"}, {"http_proxy", "http://b:1"}},
         "http://b:1",
         "direct"},
        {"EmptyUpperFallsBack", {{"HTTPS_PROXY", ""}, {"https_proxy", "b:3"}}, "direct", "http://b:3"},
        {"NoSchemeIsHttp", {{"HTTP_PROXY", "proxy.local:3128"}}, "http://proxy.local:3128", "direct"},
        {"DefaultPortFilled", {{"HTTPS_PROXY", "https://proxy.local"}}, "direct", "https://proxy.local:443"},
        {"SocksIsUnusable", {{"HTTPS_PROXY", "socks5://p:1"}}, "direct", "direct"},
        {"GarbageIsUnset", {{"HTTP_PROXY", "http://"}, {"HTTPS_PROXY", "  "}}, "direct", "direct"},
        {"CgiIgnoresHttpProxy",
         {{"REQUEST_METHOD", "GET"},
          {"HTTP_PROXY", "http://a:1"},
          {"http_proxy", "http://b:1"},
          {"HTTPS_PROXY", "http://c:1"}},
         "direct",
         "http://c:1"},
        {"CgiEvenWhenEmpty", {{"REQUEST_METHOD", ""}, {"HTTP_PROXY", "http://a:1"}}, "direct", "direct"},
        {"NoProxyUpper", {{"HTTP_PROXY", "http://a:1"}, {"NO_PROXY", "example.com"}}, "direct", "direct"},
        {"NoProxyLower", {{"HTTPS_PROXY", "http://a:1"}, {"no_proxy", "example.com"}}, "direct", "direct"},
        {"NoProxyUpperWins",
         {{"HTTPS_PROXY", "http://a:1"}, {"NO_PROXY", "other.org"}, {"no_proxy", "example.com"}},
         "direct",
         "http://a:1"},
    }),
    [](const auto& test) { return test.param.name; });

TEST(ParseProxy, CredentialsAreDecodedAndKeptOutOfTheUrl) {
  auto proxy = parse_proxy("http://us%40er:p%3Ass@proxy.local:8080");
  ASSERT_TRUE(proxy);
  EXPECT_EQ(proxy->url, "http://proxy.local:8080");
  EXPECT_EQ(proxy->username, "us@er");
  EXPECT_EQ(proxy->password, "p:ss");
}

struct MatchCase {
  std::string no_proxy;
  std::string host;
  bool direct;
};

void PrintTo(const MatchCase& c, std::ostream* out) {
  *out << "NO_PROXY=" << c.no_proxy << " host=" << c.host;
}

class NoProxyTest : public testing::TestWithParam<MatchCase> {};

TEST_P(NoProxyTest, Matches) {
  const auto& c = GetParam();
  EXPECT_EQ(NoProxy::parse(c.no_proxy).matches(c.host), c.direct)
      << "NO_PROXY=" << c.no_proxy << " host=" << c.host;
}

INSTANTIATE_TEST_SUITE_P(Entries, NoProxyTest,
                         testing::ValuesIn(std::vector<MatchCase>{
                             {"example.com", "example.com", true},
                             {"example.com", "www.example.com", true},
                             {"example.com", "notexample.com", false},
                             {"example.com", "example.com.evil", false},
                             {".example.com", "example.com", true},
                             {".example.com", "a.b.example.com", true},
                             {"EXAMPLE.com", "example.com", true},
                             {" a.org ,\texample.com ", "example.com", true},
                             {"a.org,,b.org", "c.org", false},
                             {"*", "anything.at.all", true},
                             {"*", "10.0.0.1", true},
                             {"a.org, *", "x.net", true},
                             {"*.example.com", "www.example.com", false},  // "*" only as a whole entry
                             {"127.0.0.1", "127.0.0.1", true},
                             {"127.0.0.1", "127.0.0.2", false},
                             {"10.0.0.0/8", "10.200.3.4", true},
                             {"10.0.0.0/8", "11.0.0.1", false},
                             {"192.168.1.0/23", "192.168.0.9", true},
                             {"192.168.1.0/23", "192.168.2.1", false},
                             {"0.0.0.0/0", "8.8.8.8", true},
                             {"::1", "[::1]", true},
                             {"fd00::/8", "[fd12::5]", true},
                             {"fd00::/8", "[fe80::1]", false},
                             {"10.0.0.0/8", "[::ffff:10.0.0.1]", false},  // families do not mix
                             {"127.0.0.1", "localhost", false},           // addresses match addresses only
                             {"localhost", "localhost", true},
                             {"10.0.0.0/33", "10.0.0.1", false},  // an impossible prefix is dropped
                             {"", "example.com", false},
                         }));

TEST(ProxyTable, HttpsProxyWithHostInNoProxyGoesDirect) {
  ProxyTable table = ProxyTable::from_environment(
      fake({{"HTTPS_PROXY", "http://proxy:3128"}, {"NO_PROXY", "feeds.example.org"}}));
  EXPECT_EQ(selected(table, "https://feeds.example.org/feed.json"), "direct");
  EXPECT_EQ(selected(table, "https://lemmy.example/api/v3/post"), "http://proxy:3128");
}

}  // namespace
}  // namespace http

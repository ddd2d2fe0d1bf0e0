// The shortcut for already-serialized http(s) URLs against the full parser:
// wherever the shortcut answers, its URL is the parser's in every component.
// Inputs: the parse table of wpt-url/ and every one-byte change of a few
// plain URLs, so that each of the shortcut's checks meets its edge.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "files.h"
#include "url/internal/parser.h"
#include "url/url.h"

namespace {

// Everything a caller can read of a URL.
std::string describe(const std::optional<url::Url>& u) {
  if (!u) return "failure";
  std::string d = std::string(u->href()) + " | " + std::string(u->scheme()) + " | " +
                  std::string(u->username()) + " | " + std::string(u->password()) + " | " +
                  std::string(u->host()) + " | " + std::to_string(static_cast<int>(u->host_kind())) + " | " +
                  (u->port() ? std::to_string(*u->port()) : "-") + " | " + std::string(u->pathname()) +
                  " | " + (u->has_opaque_path() ? "opaque" : "list");
  d += " | " + (u->query() ? "?" + std::string(*u->query()) : std::string("-"));
  d += " | " + (u->fragment() ? "#" + std::string(*u->fragment()) : std::string("-"));
  return d;
}

// True when the shortcut answered; fails the test when it disagrees.
bool shortcut_agrees(const std::string& input) {
  const auto fast = url::internal::parse_serialized_http(input);
  if (!fast) return false;
  EXPECT_EQ(describe(fast), describe(url::internal::parse_full(input, nullptr))) << "input " << input;
  return true;
}

TEST(UrlShortcut, TakesPlainUrlsOnly) {
  struct Case {
    const char* input;
    bool taken;
  };
  const Case cases[] = {
      {"https://lemmy.example.org/c/community", true},
      {"http://a.b", true},
      {"https://a-b.c9/x?q=1&r=%20#frag?#", true},
      {"https://pictrs.example/pictrs/image/597596c4589fb66992a4c42ac331a933.png", true},
      {"https://a.com//x/.hidden/..x/%41", true},
      {"https://a.com?", true},
      {"https://a.com#", true},
      {"HTTPS://a.com/", false},      // scheme not lowercase
      {"https://A.com/", false},      // host not lowercase
      {"https://a.com:443/", false},  // port
      {"https://u@a.com/", false},    // credentials
      {"https://xn--nxasmq6b.com/", false},
      {"https://a.xn--nxasmq6b/", false},
      {"https://1.2.3.4/", false},      // IPv4
      {"https://a.0x10/", false},       // ends in a number
      {"https://a.com./", false},       // trailing dot
      {"https://a..com/", false},       // empty label
      {"https:///x", false},            // empty host
      {"https://a.com/x/../y", false},  // dot segments
      {"https://a.com/x/%2E", false},
      {"https://a.com/.", false},
      {"https://a.com/a b", false},  // percent-encoded by the parser
      {"https://a.com/a\\b", false},
      {"https://a.com/{}", false},
      {"https://a.com/?'", false},
      {"https://a.com/#`", false},
      {"https://a.com/\xc3\xa9", false},
      {"https://a.com/\t", false},
      {"ftp://a.com/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(shortcut_agrees(c.input), c.taken) << c.input;
}

TEST(UrlShortcut, AgreesWithTheParserOnEveryOneByteChange) {
  const std::string seeds[] = {"https://ab.cd/e/f?g=h#i", "http://x-1.y/..a/.b", "https://a.b/%2e/c"};
  const std::string bytes = std::string("./?#%:@\\ \t\"'<>`{}^0129aAxX-e") + '\0' + "\x7f\xc3";
  int taken = 0;
  for (const auto& seed : seeds) {
    for (std::size_t i = 0; i <= seed.size(); ++i) {
      for (char b : bytes) {
        std::string inserted = seed, replaced = seed;
        inserted.insert(i, 1, b);
        taken += shortcut_agrees(inserted);
        if (i < seed.size()) {
          replaced[i] = b;
          taken += shortcut_agrees(replaced);
        }
      }
      taken += shortcut_agrees(seed.substr(0, i));
    }
  }
  EXPECT_GT(taken, 100);  // the shortcut was met, not only refused
}

TEST(UrlShortcut, AgreesWithTheParserOnTheParseTable) {
  std::ifstream in(test_support::data_dir() / "wpt-url/urltestdata.json");
  ASSERT_TRUE(in);
  const auto data = nlohmann::json::parse(in);
  for (const auto& c : data) {
    if (!c.is_object()) continue;
    shortcut_agrees(c.at("input").get<std::string>());
    if (c.contains("href")) shortcut_agrees(c["href"].get<std::string>());
  }
}

// The shortcut for a relative reference of one plain segment: wherever it
// answers, its URL is the parser's, against bases with and without path,
// query, fragment, credentials and port, and bases it leaves alone.
TEST(UrlShortcut, RelativeSegmentAgreesWithTheParser) {
  const std::string bases[] = {"https://a.b",       "http://a.b/c/d?q=1#f", "https://u:p@a.b:8080/c/",
                               "https://a.b/c/d/",  "http://[::1]/x",       "https://1.2.3.4/%2e/y",
                               "ws://a.b/c",        "file:///c/d",          "sc://a/b/c",
                               "mailto:someone@a.b"};
  const std::string references[] = {"x", "chapter-12", "a.html", "...", "a_b~c", "2024", ".", "..", ""};
  const std::string bytes = std::string("./?#%:@\\ \t-_~aZ9") + '\0' + "\x7f\xc3";
  int taken = 0;
  for (const auto& base_text : bases) {
    const auto base = url::parse(base_text);
    ASSERT_TRUE(base) << base_text;
    const auto agrees = [&](const std::string& input) {
      const auto fast = url::internal::parse_relative_segment(input, *base);
      if (!fast) return;
      ++taken;
      EXPECT_EQ(describe(fast), describe(url::internal::parse_full(input, &*base)))
          << "input " << input << " base " << base_text;
    };
    for (const auto& reference : references) {
      agrees(reference);
      for (std::size_t i = 0; i <= reference.size(); ++i) {
        for (const char b : bytes) {
          std::string inserted = reference;
          inserted.insert(i, 1, b);
          agrees(inserted);
        }
      }
    }
  }
  EXPECT_GT(taken, 100);  // the shortcut was met, not only refused
  // Not taken: a scheme, a path, a query, a dot segment, bytes to encode.
  const auto base = url::parse("https://a.b/c/d");
  for (const char* input : {"x:y", "a/b", "a?b", "a#b", ".", "..", "%2e", "a b", "\xc3\xa9", "a\\b"})
    EXPECT_FALSE(url::internal::parse_relative_segment(input, *base)) << input;
}

}  // namespace

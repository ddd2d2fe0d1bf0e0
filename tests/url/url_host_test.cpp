// Domain hosts: an ASCII domain is kept as it is, ASCII-lowercased, even
// where UTS #46 ToASCII would reject it ("xn--a", "xn--"); a domain with a
// non-ASCII code point goes through ToASCII.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

#include "text/ascii.h"
#include "url/url.h"

namespace {

struct DomainCase {
  const char* what;
  const char* input;
  const char* href;  // nullptr: failure
};

const DomainCase domain_cases[] = {
    // ASCII domains: lowercased, never checked as Punycode.
    {"invalid Punycode label", "http://xn--a.com/", "http://xn--a.com/"},
    {"empty Punycode label", "https://xn--/p", "https://xn--/p"},
    {"upper-case prefix, label ending in a hyphen", "HTTP://XN--R-", "http://xn--r-/"},
    {"Punycode of a joiner", "https://xn--1ug.example/", "https://xn--1ug.example/"},
    {"Punycode decoding to mapped code points", "https://xn--8i7caa/", "https://xn--8i7caa/"},
    {"percent-escaped ASCII", "https://xn--%41.com/", "https://xn--a.com/"},
    {"kept, then ends in a number: not an IPv4 address", "http://xn--a.1.2.3/", nullptr},
    {"Punycode label after an IPv4 prefix", "http://10.0.0.XN--pokxncvks", "http://10.0.0.xn--pokxncvks/"},
    {"forbidden domain code point still fails", "https://xn--a%25.com/", nullptr},
    // Domains with a non-ASCII code point: UTS #46 ToASCII decides.
    {"non-ASCII label to Punycode", "https://Bücher.DE/", "https://xn--bcher-kva.de/"},
    {"full-width letters mapped", "https://\xEF\xBD\x97\xEF\xBD\x97\xEF\xBD\x97.example/",
     "https://www.example/"},
    {"invalid Punycode beside a non-ASCII label", "https://xn--a.\xC3\x9F/", nullptr},
    {"non-ASCII inside a Punycode label", "https://xn--te\xC5\xA1la/", nullptr},
    {"percent-escaped non-ASCII", "https://b%C3%BCcher.de/", "https://xn--bcher-kva.de/"},
    {"escape of a byte that is not UTF-8", "https://b%FFcher.de/", nullptr},
    {"joiner between letters",
     "https://a\xE2\x80\x8D"
     "b.example/",
     nullptr},
    // NFC of Unicode 16 and 17: U+16D67 U+16D67 composes to U+16D68, so the
    // Punycode of U+16D67 U+16D67 is not in NFC and fails as a label.
    {"two Kirat Rai vowel signs E compose to AI", "http://\U00016D67\U00016D67/", "http://xn--bj0f/"},
    {"Punycode that decodes to text not in NFC", "http://xn--9i0fa.\u00E4/", nullptr},
    {"a mark of Unicode 17 reordered before composing", "http://a\u1AEB\u0301.de/", "http://xn--1ca644k.de/"},
};

TEST(UrlDomain, AsciiKeptNonAsciiThroughToAscii) {
  for (const auto& tc : domain_cases) {
    SCOPED_TRACE(tc.what);
    const auto parsed = url::parse(tc.input);
    if (tc.href == nullptr) {
      EXPECT_FALSE(parsed) << tc.input << " gave " << parsed->href();
      continue;
    }
    ASSERT_TRUE(parsed) << tc.input;
    EXPECT_EQ(parsed->href(), tc.href);
    EXPECT_EQ(parsed->host_kind(), url::HostKind::domain);
  }
}

// A random ASCII label: letters of both cases, digits, '-' and '_'.
std::string random_label(std::mt19937& rng, std::size_t min_size) {
  static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_";
  const std::size_t size = min_size + rng() % 12;
  std::string label;
  for (std::size_t i = 0; i < size; ++i) label += alphabet[rng() % (sizeof alphabet - 1)];
  return label;
}

// Generated ASCII hosts with one or more labels that start with "xn--" in
// any case; the rest of such a label is rarely valid Punycode. Each host
// parses and is kept, lowercased, whatever its length (past the sixteen-byte
// blocks of the lowercasing too).
TEST(UrlDomain, GeneratedAsciiPunycodeHostsKept) {
  std::mt19937 rng(42);
  static constexpr const char* prefixes[] = {"xn--", "XN--", "Xn--", "xN--"};
  for (int i = 0; i < 2000; ++i) {
    const std::size_t labels = 1 + rng() % 5;
    const std::size_t punycode_label = rng() % labels;
    std::string host;
    for (std::size_t l = 0; l < labels; ++l) {
      if (l != 0) host += '.';
      if (l == punycode_label || rng() % 4 == 0) {
        host += prefixes[rng() % 4];
        host += random_label(rng, 0);
      } else {
        // A letter first, so that no last label reads as a number.
        host += static_cast<char>('a' + rng() % 26);
        host += random_label(rng, 0);
      }
    }
    if (rng() % 8 == 0) host += '.';
    const std::string input = "https://" + host + "/p";
    const auto parsed = url::parse(input);
    ASSERT_TRUE(parsed) << input;
    EXPECT_EQ(parsed->host(), ascii::lowered(host)) << input;
    EXPECT_EQ(parsed->host_kind(), url::HostKind::domain) << input;
    EXPECT_EQ(parsed->pathname(), "/p") << input;
  }
}

}  // namespace

// Any bytes parse to a URL or fail; a URL's href parses back to itself, also
// against a base, and so do the derived URLs. Input: INPUT, or BASE '\0' INPUT.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "url/url.h"

namespace {

// Aborting is how a failed property reaches the fuzzer. The views need not be null-terminated, so
// they print with an explicit length; the text still ends at an embedded NUL.
void check(bool ok, const char* what, std::string_view a, std::string_view b) {
  if (ok) return;
  std::fprintf(stderr, "%s\n  first:  [%.*s]\n  second: [%.*s]\n", what, int(a.size()), a.data(),
               int(b.size()), b.data());
  std::abort();
}

// check aborts on failure, so the later uses of *again are reached only when the parse succeeded.
void check_round_trip(const url::Url& u, const url::Url* base) {
  const auto again = url::parse(u.href());
  check(again.has_value(), "href does not parse", u.href(), "");
  check(again->href() == u.href(), "href changes on re-parse", u.href(), again->href());
  check(again->host_kind() == u.host_kind(), "host kind changes on re-parse", u.href(), again->href());
  check(again->pathname() == u.pathname() && again->query() == u.query() &&
            again->fragment() == u.fragment() && again->host() == u.host() && again->port() == u.port() &&
            again->username() == u.username() && again->password() == u.password(),
        "components change on re-parse", u.href(), again->href());
  // An href is absolute, so parsing it against the base must not change it.
  if (base != nullptr) {
    const auto against = url::parse(u.href(), base);
    check(against.has_value() && against->href() == u.href(), "href changes against the base", u.href(),
          against ? against->href() : "failure");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  std::optional<url::Url> base;
  std::string_view input = all;
  // Only the first NUL splits the data: "a\0b\0c" gives base "a" and input "b\0c". A base that
  // fails to parse leaves the input to be parsed without one.
  if (const auto zero = all.find('\0'); zero != std::string_view::npos) {
    base = url::parse(all.substr(0, zero));
    input = all.substr(zero + 1);
  }
  const url::Url* base_ptr = base ? &*base : nullptr;
  const auto u = url::parse(input, base_ptr);
  if (!u) return 0;
  check_round_trip(*u, base_ptr);
  const url::Url stripped = u->without_credentials_and_fragment();
  check(!stripped.has_credentials() && !stripped.fragment(), "credentials or fragment kept", stripped.href(),
        "");
  check_round_trip(stripped, nullptr);
  // Up to 16 raw input bytes become the query, so the setter must cope with bytes a URL cannot
  // hold as they are. An empty input gives an empty query, which differs from the nullopt below.
  check_round_trip(u->with_query(input.substr(0, 16)), nullptr);
  check_round_trip(u->with_query(std::nullopt), nullptr);
  return 0;
}

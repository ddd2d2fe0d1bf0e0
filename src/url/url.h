#pragma once
// WHATWG URL: parsing, serialization and the components the program needs.
// Value type only; no third-party types. Must compile with g++ 12 and clang 14
// (the fuzz targets), so it uses std::optional rather than std::expected.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace url {

// What kind of host a URL has.
enum class HostKind : std::uint8_t {
  none,    // no host (e.g. "mailto:x", "sc:/p")
  empty,   // the empty host (e.g. "file:///p", "sc://")
  domain,  // a domain (ASCII after domain to ASCII)
  ipv4,    // an IPv4 address
  ipv6,    // an IPv6 address; host() gives it in brackets
  opaque,  // an opaque host of a non-special URL
};

// A parsed URL. The serialization (href) is kept whole; components are views
// into it, valid while the Url lives and is not changed.
class Url {
 public:
  // The serialization.
  std::string_view href() const { return href_; }
  // The serialization, taken from a URL that is done with.
  std::string take_href() && { return std::move(href_); }
  // Scheme without the trailing ':'.
  std::string_view scheme() const;
  // User name and password as serialized (still percent-encoded).
  std::string_view username() const;
  std::string_view password() const;
  // Serialized host ("example.com", "1.2.3.4", "[::1]"); empty when there is none.
  std::string_view host() const;
  HostKind host_kind() const { return host_kind_; }
  // The port when the URL has one (a default port is never kept).
  std::optional<std::uint16_t> port() const { return port_; }
  // The port, or the scheme's default port, or nullopt when neither exists.
  std::optional<std::uint16_t> port_or_default() const;
  // The path as serialized ("/a/b", or the opaque path).
  std::string_view pathname() const;
  // Query and fragment without their '?' / '#'; nullopt when absent (not the same as empty).
  std::optional<std::string_view> query() const;
  std::optional<std::string_view> fragment() const;
  bool is_special() const;
  bool has_opaque_path() const { return opaque_path_; }
  bool has_credentials() const { return !username().empty() || !password().empty(); }

  // A copy without user name, password and fragment (the Referer form).
  Url without_credentials_and_fragment() const;
  // A copy whose query is replaced (nullopt removes it, "" keeps a bare '?').
  Url with_query(std::optional<std::string_view> query) const;

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  friend struct UrlBuilder;                            // the parser's access to the fields
  static constexpr std::uint32_t npos32 = 0xFFFFFFFF;  // no '?' or '#'
  std::string href_;
  // Offsets into href_, in the serializer's order:
  //
  // https://user:pass@example.com:1234/foo/bar?baz#quux
  //      |  |   ||   ||          |    |       |   |
  //      |  |   ||   ||          |    |       |   `-- fragment_begin_ (46, '#')
  //      |  |   ||   ||          |    |       `-- query_begin_ (42, '?')
  //      |  |   ||   ||          |    `-- path_begin_ (34)
  //      |  |   ||   ||          `-- host_end_ (29, ':' before the port)
  //      |  |   ||   |`-- host_begin_ (18)
  //      |  |   ||   `-- password_end_ (17, '@')
  //      |  |   |`-- password_begin_ (13)
  //      |  |   `-- username_end_ (12, ':')
  //      |  `-- username_begin_ (8)
  //      `-- scheme_end_ (5, ':')
  //
  // Without credentials all four user info offsets equal host_begin_; without
  // a host (e.g. "mailto:x") they and host_begin_/host_end_ equal
  // scheme_end_ + 1, and so does path_begin_ unless "/." stands before the
  // path. The path runs to query_begin_, or fragment_begin_, or the end.
  std::uint32_t scheme_end_ = 0;  // index of ':'
  std::uint32_t username_begin_ = 0, username_end_ = 0;
  std::uint32_t password_begin_ = 0, password_end_ = 0;
  std::uint32_t host_begin_ = 0, host_end_ = 0;
  std::uint32_t path_begin_ = 0;      // path runs to query_begin_ (or fragment/end)
  std::uint32_t query_begin_ = 0;     // index of '?', or npos32
  std::uint32_t fragment_begin_ = 0;  // index of '#', or npos32
  std::optional<std::uint16_t> port_;
  HostKind host_kind_ = HostKind::none;
  bool opaque_path_ = false;
};

// The component accessors are inline: the parser reads a base URL's
// components on every relative reference.
inline std::string_view Url::scheme() const { return std::string_view(href_).substr(0, scheme_end_); }
inline std::string_view Url::username() const {
  return std::string_view(href_).substr(username_begin_, username_end_ - username_begin_);
}
inline std::string_view Url::password() const {
  return std::string_view(href_).substr(password_begin_, password_end_ - password_begin_);
}
inline std::string_view Url::host() const {
  return std::string_view(href_).substr(host_begin_, host_end_ - host_begin_);
}
inline std::string_view Url::pathname() const {
  const std::uint32_t end = query_begin_ != npos32      ? query_begin_
                            : fragment_begin_ != npos32 ? fragment_begin_
                                                        : static_cast<std::uint32_t>(href_.size());
  return std::string_view(href_).substr(path_begin_, end - path_begin_);
}
inline std::optional<std::string_view> Url::query() const {
  if (query_begin_ == npos32) return std::nullopt;
  const std::uint32_t end =
      fragment_begin_ != npos32 ? fragment_begin_ : static_cast<std::uint32_t>(href_.size());
  return std::string_view(href_).substr(query_begin_ + 1, end - query_begin_ - 1);
}
inline std::optional<std::string_view> Url::fragment() const {
  if (fragment_begin_ == npos32) return std::nullopt;
  return std::string_view(href_).substr(fragment_begin_ + 1);
}

// The basic URL parser with an optional base URL. nullopt means failure.
[[nodiscard]] std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

// The default port of a special scheme ("http" 80, "https" 443, "ws" 80, "wss" 443, "ftp" 21).
[[nodiscard]] std::optional<std::uint16_t> default_port(std::string_view scheme);

// Percent-decodes bytes ("%41" -> "A"; malformed sequences are kept as they are).
[[nodiscard]] std::string percent_decode(std::string_view input);

}  // namespace url

#pragma once
// The URL record while the basic URL parser builds it
// (https://url.spec.whatwg.org/#concept-url), and the serializer that turns
// it into a url::Url.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "text/ascii.h"
#include "url/internal/host.h"
#include "url/internal/strings.h"
#include "url/url.h"

namespace url::internal {

// The special schemes (https://url.spec.whatwg.org/#special-scheme), and the rest.
enum class SchemeKind : std::uint8_t { other, http, https, ws, wss, ftp, file };

inline SchemeKind scheme_kind(std::string_view s) {
  if (s == "http") return SchemeKind::http;
  if (s == "https") return SchemeKind::https;
  if (s == "ws") return SchemeKind::ws;
  if (s == "wss") return SchemeKind::wss;
  if (s == "ftp") return SchemeKind::ftp;
  if (s == "file") return SchemeKind::file;
  return SchemeKind::other;
}

// https://url.spec.whatwg.org/#default-port
inline std::optional<std::uint16_t> default_port_of(SchemeKind k) {
  switch (k) {
    case SchemeKind::http:
    case SchemeKind::ws:
      return 80;
    case SchemeKind::https:
    case SchemeKind::wss:
      return 443;
    case SchemeKind::ftp:
      return 21;
    default:
      return std::nullopt;
  }
}

// The parser's working record. `path` holds the path serialized ("/a/b"), or
// the opaque path; `path_segments` counts the segments of a list path.
struct Record {
  std::string scheme;
  SchemeKind kind = SchemeKind::other;
  bool special = false;
  std::string username, password;
  Host host;
  std::optional<std::uint16_t> port;
  std::string path;
  std::size_t path_segments = 0;
  bool opaque_path = false;
  std::string query;
  bool has_query = false;
  std::string fragment;
  bool has_fragment = false;

  void clear() {
    scheme.clear();
    kind = SchemeKind::other;
    special = false;
    username.clear();
    password.clear();
    host.kind = HostKind::none;
    host.text.clear();
    port.reset();
    path.clear();
    path_segments = 0;
    opaque_path = false;
    query.clear();
    has_query = false;
    fragment.clear();
    has_fragment = false;
  }
  void set_scheme(std::string_view s) {
    scheme.assign(s);
    kind = scheme_kind(scheme);
    special = kind != SchemeKind::other;
  }
  void set_scheme_lowercased(std::string_view s) {
    overwrite(scheme, s.size(), [&](char* out) {
      for (std::size_t i = 0; i < s.size(); ++i)
        out[i] = ascii::lower_table[static_cast<unsigned char>(s[i])];
    });
    kind = scheme_kind(scheme);
    special = kind != SchemeKind::other;
  }
};

}  // namespace url::internal

namespace url {

// The parser's access to Url's fields.
struct UrlBuilder {
  // https://url.spec.whatwg.org/#concept-url-serializer, with the component
  // offsets recorded on the way.
  static Url serialize(std::string_view scheme, std::string_view username, std::string_view password,
                       HostKind host_kind, std::string_view host, std::optional<std::uint16_t> port,
                       std::string_view path, bool opaque_path, std::optional<std::string_view> query,
                       std::optional<std::string_view> fragment);
  static Url serialize(const internal::Record& r);
  // `base` (special, no opaque path) with its path's last segment, its query
  // and its fragment replaced by `segment` (bytes the path keeps as they are).
  static Url with_last_segment(const Url& base, std::string_view segment);
};

}  // namespace url

// url::Url: the serializer that writes a parsed record into href, and the
// accessors that read components back from it.
#include "url/url.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "text/ascii.h"
#include "url/internal/char_classes.h"
#include "url/internal/record.h"
#include "url/internal/strings.h"

namespace url {
namespace {

// Copies v to out.
// OPTIMIZATION: components are mostly short: up to sixteen bytes are copied
// with two overlapping fixed-size moves instead of a library call.
inline void copy_bytes(char* out, std::string_view v) {
  const char* in = v.data();
  const std::size_t n = v.size();
  if (n >= 8 && n <= 16) {
    std::uint64_t a, b;
    std::memcpy(&a, in, 8);
    std::memcpy(&b, in + n - 8, 8);
    std::memcpy(out, &a, 8);
    std::memcpy(out + n - 8, &b, 8);
  } else if (n >= 4 && n < 8) {
    std::uint32_t a, b;
    std::memcpy(&a, in, 4);
    std::memcpy(&b, in + n - 4, 4);
    std::memcpy(out, &a, 4);
    std::memcpy(out + n - 4, &b, 4);
  } else if (n > 0 && n < 4) {
    out[0] = in[0];
    out[n / 2] = in[n / 2];
    out[n - 1] = in[n - 1];
  } else if (n > 16) {
    std::memcpy(out, in, n);
  }
}

}  // namespace

// https://url.spec.whatwg.org/#concept-url-serializer
// OPTIMIZATION: the size is known up front, so href is allocated once and
// filled in place; the component offsets are recorded on the way.
Url UrlBuilder::with_last_segment(const Url& base, std::string_view segment) {
  const std::string_view path = base.pathname();
  const std::size_t cut = base.path_begin_ + path.rfind('/') + 1;
  Url u;
  u.href_.reserve(cut + segment.size());
  u.href_.append(base.href_, 0, cut);
  u.href_.append(segment);
  u.scheme_end_ = base.scheme_end_;
  u.username_begin_ = base.username_begin_;
  u.username_end_ = base.username_end_;
  u.password_begin_ = base.password_begin_;
  u.password_end_ = base.password_end_;
  u.host_begin_ = base.host_begin_;
  u.host_end_ = base.host_end_;
  u.path_begin_ = base.path_begin_;
  u.query_begin_ = u.fragment_begin_ = Url::npos32;
  u.port_ = base.port_;
  u.host_kind_ = base.host_kind_;
  u.opaque_path_ = false;
  return u;
}

Url UrlBuilder::serialize(std::string_view scheme, std::string_view username, std::string_view password,
                          HostKind host_kind, std::string_view host, std::optional<std::uint16_t> port,
                          std::string_view path, bool opaque_path, std::optional<std::string_view> query,
                          std::optional<std::string_view> fragment) {
  Url u;
  const bool has_host = host_kind != HostKind::none;
  const bool credentials = has_host && (!username.empty() || !password.empty());
  const bool dot_prefix = !has_host && !opaque_path && path.size() >= 2 && path[0] == '/' && path[1] == '/';
  char port_text[8];
  std::size_t port_length = 0;
  if (has_host && port) {
    // Digits of the port, written backwards and then turned around.
    unsigned v = *port;
    do {
      port_text[port_length++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    for (std::size_t i = 0; i < port_length / 2; ++i) std::swap(port_text[i], port_text[port_length - 1 - i]);
  }
  const std::size_t total =
      scheme.size() + 1 + (has_host ? 2 + host.size() : 0) +
      (credentials ? username.size() + 1 + (password.empty() ? 0 : password.size() + 1) : 0) +
      (port_length ? port_length + 1 : 0) + (dot_prefix ? 2 : 0) + path.size() +
      (query ? query->size() + 1 : 0) + (fragment ? fragment->size() + 1 : 0);
  // Every byte of href is written below, so it is not zero-filled first.
  auto fill = [&](char* const begin, std::size_t) {
    char* out = begin;
    auto put = [&](std::string_view v) {
      copy_bytes(out, v);
      out += v.size();
    };
    auto here = [&] { return static_cast<std::uint32_t>(out - begin); };
    // 1. Scheme and ':'.
    put(scheme);
    u.scheme_end_ = here();
    *out++ = ':';
    // 2. The authority when there is a host.
    u.username_begin_ = u.username_end_ = u.password_begin_ = u.password_end_ = here();
    if (has_host) {
      put("//");
      u.username_begin_ = u.username_end_ = u.password_begin_ = u.password_end_ = here();
      if (credentials) {
        put(username);
        u.username_end_ = u.password_begin_ = u.password_end_ = here();
        if (!password.empty()) {
          *out++ = ':';
          u.password_begin_ = here();
          put(password);
          u.password_end_ = here();
        }
        *out++ = '@';
      }
    }
    u.host_begin_ = here();
    put(host_kind == HostKind::none ? std::string_view{} : host);
    u.host_end_ = here();
    if (port_length) {
      *out++ = ':';
      put(std::string_view(port_text, port_length));
    }
    // 3. "/." keeps a path that starts with an empty segment from reading as a host.
    if (dot_prefix) put("/.");
    // 4. The path.
    u.path_begin_ = here();
    put(path);
    // 5-6. Query and fragment.
    u.query_begin_ = Url::npos32;
    if (query) {
      u.query_begin_ = here();
      *out++ = '?';
      put(*query);
    }
    u.fragment_begin_ = Url::npos32;
    if (fragment) {
      u.fragment_begin_ = here();
      *out++ = '#';
      put(*fragment);
    }
    return total;
  };
#if defined(__cpp_lib_string_resize_and_overwrite)
  u.href_.resize_and_overwrite(total, fill);
#else
  u.href_.resize(total);
  fill(u.href_.data(), total);
#endif
  u.port_ = has_host ? port : std::nullopt;
  u.host_kind_ = host_kind;
  u.opaque_path_ = opaque_path;
  return u;
}

Url UrlBuilder::serialize(const internal::Record& r) {
  return serialize(r.scheme, r.username, r.password, r.host.kind, r.host.text, r.port, r.path, r.opaque_path,
                   r.has_query ? std::optional<std::string_view>(r.query) : std::nullopt,
                   r.has_fragment ? std::optional<std::string_view>(r.fragment) : std::nullopt);
}

std::optional<std::uint16_t> Url::port_or_default() const {
  if (port_) return port_;
  return default_port(scheme());
}
bool Url::is_special() const { return internal::scheme_kind(scheme()) != internal::SchemeKind::other; }

Url Url::without_credentials_and_fragment() const {
  return UrlBuilder::serialize(scheme(), {}, {}, host_kind_, host(), port_, pathname(), opaque_path_, query(),
                               std::nullopt);
}

Url Url::with_query(std::optional<std::string_view> new_query) const {
  if (!new_query) {
    return UrlBuilder::serialize(scheme(), username(), password(), host_kind_, host(), port_, pathname(),
                                 opaque_path_, std::nullopt, fragment());
  }
  // Encoded as the query state would, so the result reads back the same.
  std::string encoded;
  encoded.reserve(new_query->size());
  internal::percent_encode_run(encoded, *new_query,
                               is_special() ? internal::special_query_set : internal::query_set);
  return UrlBuilder::serialize(scheme(), username(), password(), host_kind_, host(), port_, pathname(),
                               opaque_path_, std::string_view(encoded), fragment());
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  return internal::default_port_of(internal::scheme_kind(scheme));
}

// https://url.spec.whatwg.org/#percent-decode
std::string percent_decode(std::string_view input) {
  using ascii::hex_value;
  using ascii::is_hex_digit;
  // 1. Let output be an empty byte sequence.
  std::string out;
  out.reserve(input.size());
  // 2. For each byte byte in input:
  for (std::size_t i = 0; i < input.size(); ++i) {
    const char c = input[i];
    if (c == '%' && i + 2 < input.size() && is_hex_digit(static_cast<unsigned char>(input[i + 1])) &&
        is_hex_digit(static_cast<unsigned char>(input[i + 2]))) {
      // 2.3. The byte of the two hex digits; skip them.
      out += static_cast<char>(hex_value(static_cast<unsigned char>(input[i + 1])) * 16 +
                               hex_value(static_cast<unsigned char>(input[i + 2])));
      i += 2;
    } else {
      // 2.1-2.2. Any other byte, a '%' without two hex digits included.
      out += c;
    }
  }
  // 3. Return output.
  return out;
}

}  // namespace url

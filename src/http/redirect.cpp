#include <openssl/evp.h>

#include <algorithm>
#include <cctype>

#include "http/internal/hop.h"

namespace http {

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

const std::string* find_header(const Headers& headers, std::string_view name) {
  for (const auto& [n, v] : headers)
    if (same_name(n, name)) return &v;
  return nullptr;
}

void set_header(Headers& headers, std::string_view name, std::string_view value) {
  for (auto& [n, v] : headers) {
    if (same_name(n, name)) {
      v = value;
      return;
    }
  }
  headers.emplace_back(name, value);
}

void remove_header(Headers& headers, std::string_view name) {
  std::erase_if(headers, [&](const auto& h) { return same_name(h.first, name); });
}

std::string basic_credentials(std::string_view user, std::string_view password) {
  std::string plain = url::percent_decode(user) + ":" + url::percent_decode(password);
  std::string encoded(4 * ((plain.size() + 2) / 3) + 1, '\0');
  int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                      reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
  encoded.resize(static_cast<std::size_t>(n));
  return "Basic " + encoded;
}

bool is_redirect_status(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::optional<Hop> follow_redirect(const Hop& hop, int status, std::optional<std::string_view> location) {
  if (!is_redirect_status(status) || !location) return std::nullopt;
  auto next_url = url::parse(*location, &hop.url);
  if (!next_url) return std::nullopt;

  Hop next{hop.method, std::move(*next_url), hop.headers, hop.body};
  if (status == 301 || status == 302 || status == 303) {
    next.method = Method::get;
    next.body.reset();
    for (std::string_view name : {"Content-Type", "Content-Length", "Content-Encoding", "Transfer-Encoding"})
      remove_header(next.headers, name);
  }
  if (next.url.host() != hop.url.host() || next.url.port_or_default() != hop.url.port_or_default()) {
    for (std::string_view name :
         {"Authorization", "Cookie", "cookie2", "Proxy-Authorization", "WWW-Authenticate"})
      remove_header(next.headers, name);
  }
  if (next.url.has_credentials())
    set_header(next.headers, "Authorization", basic_credentials(next.url.username(), next.url.password()));
  if (hop.url.scheme() == "https" && next.url.scheme() == "http")
    remove_header(next.headers, "Referer");
  else
    set_header(next.headers, "Referer", hop.url.without_credentials_and_fragment().href());
  return next;
}

}  // namespace http

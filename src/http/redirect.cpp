#include <openssl/evp.h>

#include <algorithm>

#include "http/internal/hop.h"
#include "text/ascii.h"

namespace http {

bool same_origin(const url::Url& a, const url::Url& b) {
  return a.scheme() == b.scheme() && a.host() == b.host() && a.port_or_default() == b.port_or_default();
}

namespace {

// "scheme://host[:port]/": what a Referer carries when the origin changes.
std::string origin_referer(const url::Url& u) {
  std::string out(u.scheme());
  out += "://";
  out += u.host();
  if (u.port()) {
    out += ':';
    out += std::to_string(*u.port());
  }
  out += '/';
  return out;
}

// Whether a query holds a parameter named in `names` (the name percent-decoded).
bool has_secret_parameter(std::optional<std::string_view> query, const std::vector<std::string>& names) {
  if (!query || names.empty()) return false;
  std::string_view rest = *query;
  while (true) {
    std::size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    if (std::ranges::find(names, url::percent_decode(pair.substr(0, pair.find('=')))) != names.end())
      return true;
    if (amp == std::string_view::npos) return false;
    rest.remove_prefix(amp + 1);
  }
}

}  // namespace

bool same_name(std::string_view a, std::string_view b) { return ascii::iequals(a, b); }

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

std::optional<Hop> follow_redirect(const Hop& hop, int status, std::optional<std::string_view> location,
                                   const std::vector<std::string>& secret_query_names) {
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
  // Credentials are for the origin they were given to; a change of scheme
  // counts too (an Authorization set for https must not go out over http).
  const bool origin_kept = same_origin(next.url, hop.url);
  if (!origin_kept) {
    for (std::string_view name :
         {"Authorization", "Cookie", "cookie2", "Proxy-Authorization", "WWW-Authenticate"})
      remove_header(next.headers, name);
  }
  if (next.url.has_credentials())
    set_header(next.headers, "Authorization", basic_credentials(next.url.username(), next.url.password()));
  // The Referer never carries user-info, fragment or a secret: another
  // origin gets the origin alone (as browsers send by default), and so does
  // the same origin when the URL's query holds a secret parameter.
  if (hop.url.scheme() == "https" && next.url.scheme() == "http")
    remove_header(next.headers, "Referer");
  else if (!origin_kept || has_secret_parameter(hop.url.query(), secret_query_names))
    set_header(next.headers, "Referer", origin_referer(hop.url));
  else
    set_header(next.headers, "Referer", std::string(hop.url.without_credentials_and_fragment().href()));
  return next;
}

}  // namespace http

/*
 * Decides from environment variables whether a request goes through a proxy and which one.
 * ProxyTable::from_environment parses the variables into proxies and a NoProxy list; select then
 * picks by the target's scheme and lets a NoProxy match override the choice. NoProxy sorts its
 * entries into networks and domains while parsing, and a host is compared with only one of the
 * two, depending on whether it reads as an address.
 */
#include "http/internal/proxy.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>

#include "text/ascii.h"
#include "url/url.h"

namespace http {

namespace {

std::string_view trim(std::string_view s) { return ascii::trim(s, ascii::c_space); }

// Parses an IPv4 or IPv6 address (brackets allowed around IPv6) into 16 bytes.
bool parse_address(std::string_view text, bool& v6, std::array<std::uint8_t, 16>& out) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  std::string s(text);
  // An IPv4 address fills only the first 4 bytes; the rest stay zero.
  out.fill(0);
  if (::inet_pton(AF_INET, s.c_str(), out.data()) == 1) {
    v6 = false;
    return true;
  }
  if (::inet_pton(AF_INET6, s.c_str(), out.data()) == 1) {
    v6 = true;
    return true;
  }
  return false;
}

// The first non-empty candidate that gives a usable proxy.
std::optional<Proxy> first_proxy(const EnvGetter& env, std::string_view upper, std::string_view lower_name) {
  if (auto value = env(upper)) {
    // An unusable value does not end the search: the lowercase variable still gets its turn.
    if (auto proxy = parse_proxy(*value)) return proxy;
  }
  if (auto value = env(lower_name)) return parse_proxy(*value);
  return std::nullopt;
}

}  // namespace

std::optional<Proxy> parse_proxy(std::string_view value) {
  value = trim(value);
  if (value.empty()) return std::nullopt;
  std::string text(value);
  // Without a scheme, "proxy:3128" would parse with "proxy" as the scheme.
  if (text.find("://") == std::string::npos) text = "http://" + text;
  auto parsed = url::parse(text);
  if (!parsed) return std::nullopt;
  if (parsed->scheme() != "http" && parsed->scheme() != "https") return std::nullopt;
  if (parsed->host().empty()) return std::nullopt;
  auto port = parsed->port_or_default();
  if (!port) return std::nullopt;
  Proxy proxy;
  proxy.url =
      std::string(parsed->scheme()) + "://" + std::string(parsed->host()) + ":" + std::to_string(*port);
  proxy.username = url::percent_decode(parsed->username());
  proxy.password = url::percent_decode(parsed->password());
  return proxy;
}

NoProxy NoProxy::parse(std::string_view value) {
  NoProxy result;
  while (true) {
    std::size_t comma = value.find(',');
    std::string_view entry = trim(value.substr(0, comma));
    if (entry == "*") {
      result.all_ = true;
    } else if (!entry.empty()) {
      Network network;
      std::string_view address = entry;
      std::optional<unsigned> prefix;
      if (std::size_t slash = entry.find('/'); slash != std::string_view::npos) {
        address = entry.substr(0, slash);
        std::string_view digits = entry.substr(slash + 1);
        unsigned n = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        if (ec == std::errc() && end == digits.data() + digits.size() && !digits.empty())
          prefix = n;
        else
          address = {};  // not a network; falls through to a domain below
      }
      if (!address.empty() && parse_address(address, network.v6, network.address)) {
        unsigned max = network.v6 ? 128U : 32U;
        network.prefix = prefix.value_or(max);
        if (network.prefix <= max) result.networks_.push_back(network);
      } else {
        std::string domain = ascii::lowered(entry);
        // ".example.com" and "example.com" therefore mean the same: the domain itself and its
        // subdomains.
        if (!domain.empty() && domain.front() == '.') domain.erase(0, 1);
        if (!domain.empty()) result.domains_.push_back(std::move(domain));
      }
    }
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return result;
}

bool NoProxy::matches(std::string_view host) const {
  if (all_) return true;
  bool v6 = false;
  std::array<std::uint8_t, 16> address{};
  // An address is compared with networks only, never by its text with the domains.
  if (parse_address(host, v6, address)) {
    return std::ranges::any_of(networks_, [&](const Network& net) {
      if (net.v6 != v6) return false;
      unsigned full = net.prefix / 8, rest = net.prefix % 8;
      if (!std::equal(address.begin(), address.begin() + full, net.address.begin())) return false;
      // Must come before the masked compare: a /128 prefix has full = 16, one past the last byte.
      if (rest == 0) return true;
      auto mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
      return (address[full] & mask) == (net.address[full] & mask);
    });
  }
  std::string name = ascii::lowered(host);
  // "example.com." is the fully qualified spelling of the same name.
  if (!name.empty() && name.back() == '.') name.pop_back();
  return std::ranges::any_of(domains_, [&](const std::string& domain) {
    if (name == domain) return true;
    return name.size() > domain.size() && name.ends_with(domain) &&
           name[name.size() - domain.size() - 1] == '.';
  });
}

ProxyTable ProxyTable::from_environment(const EnvGetter& env) {
  ProxyTable table;
  // Under CGI, HTTP_PROXY can be set by a client's "Proxy:" request header.
  if (!env("REQUEST_METHOD")) table.http = first_proxy(env, "HTTP_PROXY", "http_proxy");
  table.https = first_proxy(env, "HTTPS_PROXY", "https_proxy");
  auto no_proxy = env("NO_PROXY");
  // The lowercase name is read only if the uppercase one is unset; the two lists are not merged.
  if (!no_proxy) no_proxy = env("no_proxy");
  if (no_proxy) table.no_proxy = NoProxy::parse(*no_proxy);
  return table;
}

std::optional<Proxy> ProxyTable::select(const url::Url& target) const {
  const std::optional<Proxy>* proxy = nullptr;
  if (target.scheme() == "http")
    proxy = &http;
  else if (target.scheme() == "https")
    proxy = &https;
  // Other schemes leave the pointer null and go direct, as does a scheme without a configured
  // proxy.
  if (proxy == nullptr || !*proxy) return std::nullopt;
  if (no_proxy.matches(target.host())) return std::nullopt;
  return **proxy;
}

}  // namespace http

#pragma once
// Proxy selection from the environment: the proxy table read once when the
// client is built, and the NO_PROXY matcher. Pure functions of a getter.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/environment.h"

namespace url {
class Url;
}

namespace http {

// A usable proxy: where to connect and the credentials to present (Basic).
struct Proxy {
  std::string url;       // "http://host:port" or "https://host:port", no credentials
  std::string username;  // percent-decoded; empty when none
  std::string password;
  friend bool operator==(const Proxy&, const Proxy&) = default;
};

// A proxy variable's value as a proxy: a value without "://" is taken as an
// http proxy; the scheme must be http or https and there must be a host.
[[nodiscard]] std::optional<Proxy> parse_proxy(std::string_view value);

// The hosts reached directly (NO_PROXY).
class NoProxy {
 public:
  // Comma-separated entries, white space around them ignored.
  static NoProxy parse(std::string_view value);
  // `host` as a URL serializes it ("example.com", "1.2.3.4", "[::1]").
  [[nodiscard]] bool matches(std::string_view host) const;
  [[nodiscard]] bool empty() const { return !all_ && networks_.empty() && domains_.empty(); }

 private:
  struct Network {
    bool v6 = false;
    std::array<std::uint8_t, 16> address{};
    unsigned prefix = 0;
  };
  bool all_ = false;
  std::vector<Network> networks_;
  std::vector<std::string> domains_;  // lower case, without a leading dot
};

struct ProxyTable {
  std::optional<Proxy> http;   // for http URLs
  std::optional<Proxy> https;  // for https URLs
  NoProxy no_proxy;

  // Reads HTTP_PROXY/http_proxy (not when REQUEST_METHOD is set),
  // HTTPS_PROXY/https_proxy and NO_PROXY/no_proxy.
  static ProxyTable from_environment(const EnvGetter& env);

  // The proxy for a request to `target`; nullopt means a direct connection.
  [[nodiscard]] std::optional<Proxy> select(const url::Url& target) const;
};

}  // namespace http

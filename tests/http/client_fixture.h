#pragma once
// Clients for the tests: built through the factory with a fake environment,
// trusting the throwaway CA of the test process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "http/client.h"
#include "http/client_options.h"
#include "loopback.h"

namespace http_test {

// The trusted CA, which the clients' SSL_CERT_FILE names.
inline TestPki& trusted_pki() {
  static TestPki pki;
  return pki;
}

inline std::unique_ptr<http::Client> make_client(http::ClientOptions options,
                                                 std::map<std::string, std::string> env = {}) {
  env.try_emplace("SSL_CERT_FILE", trusted_pki().ca_file());
  auto client = http::build_client(
      options, [env = std::move(env)](std::string_view name) -> std::optional<std::string> {
        auto it = env.find(std::string(name));
        if (it == env.end()) return std::nullopt;
        return it->second;
      });
  EXPECT_TRUE(client) << client.error();
  return std::move(*client);
}

inline std::unique_ptr<http::Client> make_client(std::map<std::string, std::string> env = {},
                                                 std::vector<std::string> resolve = {}) {
  http::ClientOptions options;
  options.resolve = std::move(resolve);
  options.secret_query_names = {"auth"};  // as the bot's client
  return make_client(std::move(options), std::move(env));
}

// The body as text, or the failure message.
inline std::string text_of(std::expected<http::Response, http::Failure> response) {
  if (!response) return "failure: " + response.error().message();
  auto text = response->text();
  return text ? *text : "failure: " + text.error().message();
}

// The test name of a table case: its `name`.
template <class Case>
std::string case_name(const testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

// `text` with every "PORT" replaced by `port`.
inline std::string with_port(std::string text, std::uint16_t port) {
  for (std::size_t at; (at = text.find("PORT")) != std::string::npos;)
    text.replace(at, 4, std::to_string(port));
  return text;
}

// A loopback port that refuses connections.
inline std::uint16_t closed_port() {
  ScriptedServer server([](const Received&, int) { return Reply{}; }, lifetime_options(1ms));
  return server.port();
}

}  // namespace http_test

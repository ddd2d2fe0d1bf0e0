#pragma once
// Building a client from explicit options and an environment: the bot gives
// its settings and the process environment, tests their own fake ones.
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "http/client.h"
#include "http/environment.h"

namespace http {

struct ClientOptions {
  std::chrono::milliseconds request_timeout{30'000};  // hand-over to the final response head
  std::chrono::milliseconds body_timeout{30'000};     // start of a body read to its end
  std::chrono::milliseconds connect_timeout{30'000};  // one TCP connection
  std::chrono::milliseconds idle_timeout{90'000};     // an idle pooled connection is closed
  // A response body larger than this is a body failure, found before it is
  // all kept: a Content-Length above it fails before any body byte is read.
  // 64 MiB unless set; the bot sets its FEEDPOSTER_MAX_BODY_BYTES.
  std::size_t max_body_bytes = std::size_t{64} << 20;
  // Query parameters whose values are secrets: masked in failure messages,
  // and a URL that holds one gives only its origin as a redirect's Referer.
  std::vector<std::string> secret_query_names{};
  // Asked every 0.1 s while a request or a body read waits: true ends the
  // wait with the failure "interrupted" (a stop signal, for the bot). Unset,
  // or for a request marked uninterruptible: waits run to their answer or
  // their time limit.
  std::function<bool()> interrupted{};
  // Fixed name resolutions in libcurl's "HOST:PORT:ADDRESS" form (tests only).
  std::vector<std::string> resolve{};
};

// Reads the proxy table and the trust store's locations (SSL_CERT_FILE,
// SSL_CERT_DIR) from `env` and starts the worker. The error is the cause.
[[nodiscard]] std::expected<std::unique_ptr<Client>, std::string> build_client(const ClientOptions& options,
                                                                               const EnvGetter& env);

}  // namespace http

#pragma once
// The TLS set-up of every transfer: peer verification, protocol versions,
// the cipher list, and the trust store loaded into each OpenSSL context.
#include <curl/curl.h>

#include <optional>
#include <string>

#include "http/internal/cert_locations.h"

namespace http {

// Sets the TLS options of `easy` for servers and https proxies alike; the
// contexts load their trust store from `trust`, which must outlive the
// transfer.
[[nodiscard]] CURLcode set_tls_options(CURL* easy, const TrustLocations& trust);

// Makes one TLS context with this set-up, so that a broken OpenSSL stops the
// client's build; the error is the cause.
[[nodiscard]] std::optional<std::string> check_tls_setup();

}  // namespace http

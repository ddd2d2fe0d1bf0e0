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

// Whether the trust store's locations can be used: a CA file that cannot be
// opened or holds no certificate, or a certificate directory that cannot be
// searched, is named with the cause ("the CA file /etc/x.pem (SSL_CERT_FILE)
// cannot be read: Permission denied (os error 13)"), rather than showing
// later as every handshake's "unable to get local issuer certificate".
// `env` tells which location a variable named.
[[nodiscard]] std::optional<std::string> check_trust_locations(const TrustLocations& trust,
                                                               const EnvGetter& env);

}  // namespace http

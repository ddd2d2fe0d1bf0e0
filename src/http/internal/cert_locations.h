#pragma once
// Where the trust store is loaded from: SSL_CERT_FILE and SSL_CERT_DIR when
// they name an existing path, else the usual locations of the common Linux
// distributions.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "http/environment.h"

namespace http {

// Certificate bundle files, in the order they are tried.
inline constexpr std::array<std::string_view, 10> cert_bundle_files{
    "/etc/ssl/certs/ca-certificates.crt",                 // Debian, Ubuntu, Gentoo, Arch
    "/etc/pki/tls/certs/ca-bundle.crt",                   // Fedora, RHEL 6
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",  // CentOS, RHEL 7+
    "/etc/ssl/ca-bundle.pem",                             // openSUSE
    "/etc/ssl/cert.pem",                                  // Alpine, macOS-like layouts
    "/etc/pki/tls/cacert.pem",                            // OpenELEC
    "/etc/pki/tls/certs/ca-bundle.trust.crt",             // older RHEL
    "/etc/openssl/certs/ca-certificates.crt",             // Void
    "/usr/local/share/certs/ca-root-nss.crt",             // FreeBSD-style installs
    "/usr/share/ssl/certs/ca-bundle.crt",                 // old Red Hat
};

// Certificate directories (hashed), in the order they are tried.
inline constexpr std::array<std::string_view, 6> cert_directories{
    "/etc/ssl/certs",          // Debian, Ubuntu, Alpine, openSUSE, Arch
    "/etc/pki/tls/certs",      // Fedora, RHEL
    "/etc/openssl/certs",      // Void
    "/usr/local/share/certs",  // FreeBSD-style installs
    "/usr/share/ssl/certs",    // old Red Hat
    "/var/ssl/certs",          // AIX-style installs
};

// The bundle file and the hashed directory the trust store is loaded from;
// nullopt leaves that one to OpenSSL's built-in default.
struct TrustLocations {
  std::optional<std::string> file;
  std::optional<std::string> dir;
  friend bool operator==(const TrustLocations&, const TrustLocations&) = default;
};

// For the file (SSL_CERT_FILE) and the directory (SSL_CERT_DIR) each: the
// variable when it names an existing path, otherwise the first existing
// location of its list, if any.
[[nodiscard]] TrustLocations locate_certificates(const EnvGetter& env,
                                                 const std::function<bool(const std::string&)>& exists);

// locate_certificates() with the file system's answer to `exists`.
[[nodiscard]] TrustLocations locate_certificates(const EnvGetter& env);

}  // namespace http

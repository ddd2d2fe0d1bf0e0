#pragma once
// Where the trust store is looked for when SSL_CERT_FILE / SSL_CERT_DIR do not
// name an existing path: the usual locations of the common Linux distributions.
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

// The variables to set; nullopt leaves a variable as it is.
struct CertEnvironment {
  std::optional<std::string> ssl_cert_file;
  std::optional<std::string> ssl_cert_dir;
  friend bool operator==(const CertEnvironment&, const CertEnvironment&) = default;
};

// For SSL_CERT_FILE and SSL_CERT_DIR: a variable that names an existing path
// stays; otherwise the first existing location of its list, if any, is chosen.
[[nodiscard]] CertEnvironment locate_certificates(const EnvGetter& env,
                                                  const std::function<bool(const std::string&)>& exists);

// Applies locate_certificates() to the process environment (setenv), once.
void apply_certificate_locations();

}  // namespace http

/*
 * Finds the certificate bundle file and the certificate directory to trust. For each, a path from
 * the environment wins if it exists, then the first existing candidate, else nothing; the two
 * searches are independent, so either may be absent.
 */
#include "http/internal/cert_locations.h"

#include <sys/stat.h>

#include <span>

namespace http {

namespace {

std::optional<std::string> choose(const std::optional<std::string>& current,
                                  std::span<const std::string_view> candidates,
                                  const std::function<bool(const std::string&)>& exists) {
  // A variable that is empty or names a missing path is passed over without an error.
  if (current && !current->empty() && exists(*current)) return current;
  for (std::string_view candidate : candidates) {
    std::string path(candidate);
    if (exists(path)) return path;
  }
  return std::nullopt;
}

}  // namespace

TrustLocations locate_certificates(const EnvGetter& env,
                                   const std::function<bool(const std::string&)>& exists) {
  return TrustLocations{
      .file = choose(env("SSL_CERT_FILE"), cert_bundle_files, exists),
      .dir = choose(env("SSL_CERT_DIR"), cert_directories, exists),
  };
}

TrustLocations locate_certificates(const EnvGetter& env) {
  return locate_certificates(env, [](const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
  });
}

}  // namespace http

#include "http/internal/cert_locations.h"

#include <sys/stat.h>

#include <cstdlib>
#include <mutex>
#include <span>

namespace http {

namespace {

std::optional<std::string> choose(const std::optional<std::string>& current,
                                  std::span<const std::string_view> candidates,
                                  const std::function<bool(const std::string&)>& exists) {
  if (current && !current->empty() && exists(*current)) return std::nullopt;
  for (std::string_view candidate : candidates) {
    std::string path(candidate);
    if (exists(path)) return path;
  }
  return std::nullopt;
}

}  // namespace

EnvGetter process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

CertEnvironment locate_certificates(const EnvGetter& env,
                                    const std::function<bool(const std::string&)>& exists) {
  return CertEnvironment{
      .ssl_cert_file = choose(env("SSL_CERT_FILE"), cert_bundle_files, exists),
      .ssl_cert_dir = choose(env("SSL_CERT_DIR"), cert_directories, exists),
  };
}

void apply_certificate_locations() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto exists = [](const std::string& path) {
      struct stat st {};
      return ::stat(path.c_str(), &st) == 0;
    };
    CertEnvironment found = locate_certificates(process_environment(), exists);
    if (found.ssl_cert_file) ::setenv("SSL_CERT_FILE", found.ssl_cert_file->c_str(), 1);
    if (found.ssl_cert_dir) ::setenv("SSL_CERT_DIR", found.ssl_cert_dir->c_str(), 1);
  });
}

}  // namespace http

// TLS on OpenSSL through libcurl. libcurl makes a fresh context per
// connection (its CA cache is off) and hands it to setup_context, which loads
// the trust store from the locations chosen when the client was built: the
// process environment is only read, never changed.
#include "http/internal/tls.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace http {

namespace {

// OpenSSL's default list without the suites that give no authentication or
// no encryption (aNULL, eNULL), those with broken or weak primitives (MD5,
// DES, 3DES, RC4, IDEA, SEED), DSA server keys (aDSS) and the password or
// pre-shared-key suites (SRP, PSK) that a public server never needs.
constexpr const char* cipher_list = "DEFAULT:!aNULL:!eNULL:!MD5:!3DES:!DES:!RC4:!IDEA:!SEED:!aDSS:!SRP:!PSK";

// Sets up every TLS context libcurl makes (for servers and https proxies).
// A location that cannot be read leaves the store without its certificates,
// as OpenSSL's default paths do, and verification then fails the handshake.
CURLcode setup_context(CURL*, void* ssl_ctx, void* data) {
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  const auto& trust = *static_cast<const TrustLocations*>(data);
  SSL_CTX_set_options(ctx, SSL_OP_NO_SSLv3 | SSL_OP_NO_COMPRESSION);
  const std::string file = trust.file.value_or(X509_get_default_cert_file());
  const std::string dir = trust.dir.value_or(X509_get_default_cert_dir());
  (void)SSL_CTX_load_verify_locations(ctx, file.c_str(), nullptr);
  (void)SSL_CTX_load_verify_locations(ctx, nullptr, dir.c_str());
  ERR_clear_error();
  return CURLE_OK;
}

}  // namespace

CURLcode set_tls_options(CURL* easy, const TrustLocations& trust) {
  CURLcode failed = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (failed == CURLE_OK) failed = curl_easy_setopt(easy, option, value);
  };
  // The trust store is loaded in setup_context, not from libcurl's built-in
  // bundle path.
  set(CURLOPT_SSL_ENABLE_ALPN, 0L);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  // TLS 1.0 is the lowest version asked for, so old feed hosts are not cut
  // off by this setting. OpenSSL 3's default security level refuses TLS 1.0
  // and 1.1 anyway; it is left as it is, since lowering it would weaken
  // every connection for the sake of a few.
  set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_0));
  set(CURLOPT_SSL_CIPHER_LIST, cipher_list);
  set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  set(CURLOPT_CA_CACHE_TIMEOUT, 0L);
  set(CURLOPT_SSL_CTX_FUNCTION, &setup_context);
  set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(const_cast<TrustLocations*>(&trust)));
  set(CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  set(CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  set(CURLOPT_PROXY_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_0));
  set(CURLOPT_PROXY_SSL_CIPHER_LIST, cipher_list);
  set(CURLOPT_PROXY_CAINFO, static_cast<const char*>(nullptr));
  set(CURLOPT_PROXY_CAPATH, static_cast<const char*>(nullptr));
  return failed;
}

std::optional<std::string> check_tls_setup() {
  SSL_CTX* probe = SSL_CTX_new(TLS_client_method());
  if (probe == nullptr) return "cannot create a TLS context";
  bool ciphers = SSL_CTX_set_cipher_list(probe, cipher_list) == 1;
  SSL_CTX_free(probe);
  ERR_clear_error();
  if (!ciphers) return "the TLS cipher list is not supported";
  return std::nullopt;
}

namespace {

std::string os_error(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

// "the CA file PATH (SSL_CERT_FILE)" when the variable named it.
std::string location_text(std::string_view what, const std::string& path, const char* variable,
                          const EnvGetter& env) {
  std::string text = std::string(what) + " " + path;
  if (env(variable) == path) text += std::string(" (") + variable + ")";
  return text;
}

// Whether `file` holds at least one certificate in PEM form.
bool holds_certificate(std::FILE* file) {
  X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
  ERR_clear_error();
  if (certificate == nullptr) return false;
  X509_free(certificate);
  return true;
}

}  // namespace

std::optional<std::string> check_trust_locations(const TrustLocations& trust, const EnvGetter& env) {
  if (trust.file) {
    const std::string what = location_text("the CA file", *trust.file, "SSL_CERT_FILE", env);
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(trust.file->c_str(), "re"),
                                                               &std::fclose);
    if (!file) return what + " cannot be read: " + os_error(errno);
    if (!holds_certificate(file.get())) return what + " holds no certificate in PEM form";
  }
  if (trust.dir && ::access(trust.dir->c_str(), X_OK) != 0)
    return location_text("the CA directory", *trust.dir, "SSL_CERT_DIR", env) +
           " cannot be searched: " + os_error(errno);
  return std::nullopt;
}

}  // namespace http

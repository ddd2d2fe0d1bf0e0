/*
 * Runs small servers on background threads so that client code can be tested against exact bytes
 * over real sockets. A constructor binds a port and then starts the accept thread, which gives
 * each accepted connection a thread of its own; that thread does the TLS handshake if there is one
 * and hands the connection to the derived class's serve. There a Stream cuts the input into
 * requests, which are recorded under a mutex and then answered, or turned into a tunnel. Sockets
 * wait at most about 50 ms at a time, so the loops can look at the stop flag and the deadline
 * between waits. Threads use members of the derived object, so shutdown has to join them before
 * those members are destroyed.
 */
#include "loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace http_test {

namespace {

// Turns a failed setup step into an exception, so a test fails at the step named by `what` and not
// later with an odd connection error.
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test server: ") + what);
}

// The caller owns the key and frees it with EVP_PKEY_free.
EVP_PKEY* new_key() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  check(key != nullptr, "EC key");
  return key;
}

// The context carries both certificates because some values are computed from them: "hash" for the
// subject key identifier is taken from the public key of `cert`. The key must therefore be set
// before this is called.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "extension");
  // X509_add_ext stores a copy, at the end of the list for -1, so the local extension is still
  // ours to free.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Returns a certificate without a signature. Callers add the extensions first and sign last, since
// the signature covers them. A null `issuer` makes the certificate name itself as issuer, as a
// root does.
X509* new_cert(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key, long serial) {
  X509* cert = X509_new();
  // The field counts from zero: 2 means X.509 version 3, the version that allows extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Valid from an hour ago until a day from now, so a small clock difference does not make a new
  // certificate "not yet valid".
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name),
                             -1, -1, 0);
  X509_set_issuer_name(cert, issuer != nullptr ? X509_get_subject_name(issuer) : name);
  return cert;
  (void)issuer_key;
}

// Sends all of `data`, over TLS when `ssl` is set. A send may take just part of it, so the view
// shrinks by what went out. After a timeout or an interruption the same pointer and length are
// tried again, which is also what SSL_write expects of a retry.
bool write_fd(int fd, SSL* ssl, std::string_view data) {
  while (!data.empty()) {
    long n = ssl != nullptr ? SSL_write(ssl, data.data(), static_cast<int>(data.size()))
                            : ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) {
      if (ssl == nullptr && (errno == EAGAIN || errno == EINTR)) continue;
      if (ssl != nullptr && SSL_get_error(ssl, static_cast<int>(n)) == SSL_ERROR_WANT_WRITE) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

// Builds a complete reply: respond(200, "OK", "feed") gives "HTTP/1.1 200 OK\r\nContent-Length:
// 4\r\n\r\nfeed".
Reply respond(int status, std::string_view reason, std::string_view body, std::vector<std::string> headers) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  bool has_length = false;
  for (const auto& h : headers) {
    out += h + "\r\n";
    // A caller that brings its own framing keeps it, even if the length differs from the body, so
    // tests can script truncated or chunked replies. The match is case-sensitive.
    if (h.starts_with("Content-Length:") || h.starts_with("Transfer-Encoding:")) has_length = true;
  }
  if (!has_length) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "\r\n";
  out += body;
  return Reply{out};
}

// ---- PKI -------------------------------------------------------------------

TestPki::TestPki() {
  key_ = new_key();
  cert_ = new_cert(key_, "feedposter test CA", nullptr, key_, 1);
  // These mark the certificate as one that may sign others; a verifying client would otherwise
  // refuse it as the issuer of the leaves.
  add_extension(cert_, cert_, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(cert_, cert_, NID_key_usage, "critical,keyCertSign,cRLSign");
  add_extension(cert_, cert_, NID_subject_key_identifier, "hash");
  check(X509_sign(cert_, key_, EVP_sha256()) > 0, "sign CA");
  char path[] = "/tmp/feedposter-test-ca-XXXXXX";
  // mkstemp replaces the X's and creates the file in one step, so test processes running side by
  // side get separate files.
  int fd = ::mkstemp(path);
  check(fd >= 0, "CA file");
  FILE* file = ::fdopen(fd, "w");
  PEM_write_X509(file, cert_);
  // Closes `fd` as well and flushes the PEM text, which must be on disk before a client is pointed
  // at the path.
  std::fclose(file);
  ca_file_ = path;
}

namespace {
std::atomic<int> alpn_offer_count{0};

// OpenSSL calls this when a client hello carries ALPN, so counting the calls counts the offers.
// NOACK lets the handshake go on with no protocol chosen.
int count_alpn(SSL*, const unsigned char**, unsigned char*, const unsigned char*, unsigned int, void*) {
  ++alpn_offer_count;
  return SSL_TLSEXT_ERR_NOACK;
}
}  // namespace

int TestPki::alpn_offers() { return alpn_offer_count; }

TestPki::~TestPki() {
  ::unlink(ca_file_.c_str());
  X509_free(cert_);
  EVP_PKEY_free(key_);
}

// Makes a fresh key and leaf for each call. The leaf is signed with the CA key, so a client that
// trusts ca_file() accepts it for the names in `alt_names`.
std::shared_ptr<SSL_CTX> TestPki::server_context(const std::string& alt_names) const {
  // Shared by all instances, so no two leaves of the process have the same serial number.
  static std::atomic<long> serial{100};
  EVP_PKEY* key = new_key();
  X509* cert = new_cert(key, "feedposter test server", cert_, key_, serial++);
  add_extension(cert, cert_, NID_basic_constraints, "CA:FALSE");
  add_extension(cert, cert_, NID_subject_alt_name, alt_names.c_str());
  add_extension(cert, cert_, NID_ext_key_usage, "serverAuth");
  check(X509_sign(cert, key_, EVP_sha256()) > 0, "sign leaf");
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  check(ctx != nullptr, "server context");
  check(SSL_CTX_use_certificate(ctx, cert) == 1 && SSL_CTX_use_PrivateKey(ctx, key) == 1, "leaf key");
  SSL_CTX_set_alpn_select_cb(ctx, count_alpn, nullptr);
  // The context holds its own references to the certificate and the key, so the local ones can go.
  X509_free(cert);
  EVP_PKEY_free(key);
  return std::shared_ptr<SSL_CTX>(ctx, SSL_CTX_free);
}

// ---- Listener --------------------------------------------------------------

Listener::Listener(bool ipv6, std::chrono::milliseconds lifetime)
    : end_(std::chrono::steady_clock::now() + lifetime) {
  listen_fd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  check(listen_fd_ >= 0, "socket");
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Zeroed, so the port stays 0 and the kernel picks a free one. Tests can then run in parallel
  // without agreeing on ports.
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (ipv6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_loopback;
    length = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof *a;
  }
  check(::bind(listen_fd_, reinterpret_cast<sockaddr*>(&storage), length) == 0, "bind");
  // Clients can connect from here on; they wait in the backlog until start() runs the accept loop.
  check(::listen(listen_fd_, 64) == 0, "listen");
  // Overwrites the address with the bound one, which is how the chosen port becomes known.
  check(::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&storage), &length) == 0, "getsockname");
  port_ = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                     : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
}

// The derived destructor has normally called shutdown() already; a second call finds nothing left
// to join. The socket is closed after that, when no thread polls it any more.
Listener::~Listener() {
  shutdown();
  ::close(listen_fd_);
}

// Must be the last step of a derived constructor: the new threads call the virtual serve() and use
// the derived members. `tls` is borrowed and has to outlive the threads; null means plain
// connections.
void Listener::start(SSL_CTX* tls) {
  tls_ = tls;
  acceptor_ = std::thread([this] { accept_loop(); });
}

std::vector<std::string> Listener::server_names() const {
  std::lock_guard lock(threads_mutex_);
  return server_names_;
}

bool Listener::stopping() const { return stop_ || std::chrono::steady_clock::now() >= end_; }

void Listener::shutdown() {
  stop_ = true;
  // Joined before the connection threads, so that none is added to the list while it is being
  // emptied.
  if (acceptor_.joinable()) acceptor_.join();
  std::lock_guard lock(threads_mutex_);
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
}

void Listener::accept_loop() {
  while (!stopping()) {
    pollfd p{listen_fd_, POLLIN, 0};
    // Waits 50 ms at most, so an idle loop still sees a stop or the deadline.
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int connection = ++connections_;
    // 50'000 microseconds, or 50 ms. A blocked read or write on the connection returns after that
    // time, which lets its loop check stopping().
    timeval wait{0, 50'000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    std::lock_guard lock(threads_mutex_);
    threads_.emplace_back([this, fd, connection] {
      sigset_t pipe;  // a client that hangs up must not stop the test
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      // Plain sends pass MSG_NOSIGNAL, but SSL_write has no such flag, so the signal is blocked
      // for the whole thread.
      pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
      SSL* ssl = nullptr;
      bool ok = true;
      if (tls_ != nullptr) {
        ssl = SSL_new(tls_);
        SSL_set_fd(ssl, fd);
        // Stays false unless the handshake completes. A client that rejects the certificate thus
        // never reaches serve(), though its connection still counts as accepted and ended.
        ok = false;
        while (!stopping()) {
          int r = SSL_accept(ssl);
          if (r == 1) {
            ok = true;
            ++handshakes_;
            const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
            std::lock_guard names(threads_mutex_);
            server_names_.emplace_back(name != nullptr ? name : "");
            break;
          }
          // WANT_READ here means the receive timeout passed with the handshake unfinished, so it
          // is tried again.
          if (SSL_get_error(ssl, r) != SSL_ERROR_WANT_READ) break;
        }
        // The OpenSSL error queue belongs to the thread and SSL_get_error looks at it, so an old
        // entry could make a later call appear to have failed.
        ERR_clear_error();
      }
      if (ok) serve(fd, ssl, connection);
      if (ssl != nullptr) {
        if (ok) SSL_shutdown(ssl);
        SSL_free(ssl);
      }
      ERR_clear_error();
      ::close(fd);
      // Counted after the close, so a test that sees the number rise knows the descriptor is gone.
      ++ended_;
    });
  }
}

// ---- Stream ----------------------------------------------------------------

std::size_t Stream::read_some(char* data, std::size_t max) {
  while (!stopping_()) {
    long n = 0;
    if (ssl_ != nullptr) {
      n = SSL_read(ssl_, data, static_cast<int>(max));
      if (n > 0) return static_cast<std::size_t>(n);
      int error = SSL_get_error(ssl_, static_cast<int>(n));
      if (error == SSL_ERROR_WANT_READ) continue;
      ERR_clear_error();
      return 0;
    }
    n = ::recv(fd_, data, max, 0);
    if (n > 0) return static_cast<std::size_t>(n);
    if (n == 0) return 0;
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return 0;
  }
  return 0;
}

bool Stream::write_all(std::string_view data) {
  if (ssl_ != nullptr) return write_fd(fd_, ssl_, data);
  // A client that stops reading must not keep a stopping server waiting.
  while (!data.empty()) {
    long n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
    } else if ((errno != EAGAIN && errno != EINTR) || stopping_()) {
      return false;
    }
  }
  return true;
}

// Takes one request off the front of `buffered` and leaves later bytes for the next call. For
// "POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}" `end` is 34, the head is 38 bytes, the body
// "{}", and 40 bytes are erased.
bool Stream::read_request(Received& out) {
  char chunk[16384];
  std::size_t end;
  while ((end = buffered.find("\r\n\r\n")) == std::string::npos) {
    std::size_t n = read_some(chunk, sizeof chunk);
    if (n == 0) return false;
    buffered.append(chunk, n);
  }
  out.head = buffered.substr(0, end + 4);
  std::size_t length = 0;
  // Starts after the first line break, which skips the request line, and compares the start of
  // each header line in lower case. Without a Content-Length the length stays 0 and the body is
  // empty.
  for (std::size_t pos = 0; (pos = out.head.find("\r\n", pos)) != std::string::npos;) {
    pos += 2;
    static constexpr std::string_view name = "content-length:";
    std::string line = out.head.substr(pos, name.size());
    for (char& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (line == name) length = std::strtoul(out.head.c_str() + pos + name.size(), nullptr, 10);
  }
  while (buffered.size() < end + 4 + length) {
    std::size_t n = read_some(chunk, sizeof chunk);
    if (n == 0) return false;
    buffered.append(chunk, n);
  }
  out.body = buffered.substr(end + 4, length);
  out.raw = buffered.substr(0, end + 4 + length);
  buffered.erase(0, end + 4 + length);
  return true;
}

// ---- ScriptedServer --------------------------------------------------------

ScriptedServer::ScriptedServer(Handler handler, Options options)
    : Listener(options.ipv6, options.lifetime),
      handler_(std::move(handler)),
      tls_context_(std::move(options.tls)),
      https_(tls_context_ != nullptr) {
  start(tls_context_.get());
}

// Joining here also keeps a thread from calling serve() after the object has shrunk to its
// abstract base.
ScriptedServer::~ScriptedServer() { shutdown(); }

std::vector<Received> ScriptedServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::string ScriptedServer::url(std::string_view path, std::string_view host) const {
  return std::string(https_ ? "https://" : "http://") + std::string(host) + ":" + std::to_string(port()) +
         std::string(path);
}

void ScriptedServer::serve(int fd, SSL* ssl, int connection) {
  Stream stream(fd, ssl, [this] { return stopping(); });
  while (true) {
    Received request;
    if (!stream.read_request(request)) return;
    request.connection = connection;
    int index = 0;
    {
      // Recorded before the reply is made, so a test finds the request even if sending fails. The
      // index counts from 0 across all connections. The lock ends before the handler runs, so
      // handlers of different connections may run at the same time.
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      index = static_cast<int>(requests_.size()) - 1;
    }
    Reply reply = handler_(request, index);
    if (!stream.write_all(reply.bytes)) return;
    // `repeat` wins over `hold`, and `hold` over `close`; with none of them the loop waits for the
    // next request on the same connection.
    if (!reply.repeat.empty()) {
      while (!stopping() && stream.write_all(reply.repeat)) {
      }
      return;
    }
    if (reply.hold) {
      char sink[4096];
      // Discards what the client sends; the read is there to notice the hang-up.
      while (stream.read_some(sink, sizeof sink) > 0) {
      }
      return;
    }
    if (reply.close) return;
  }
}

// ---- ForwardProxy ----------------------------------------------------------

ForwardProxy::ForwardProxy(bool refuse_tunnels, std::shared_ptr<SSL_CTX> tls,
                           std::chrono::milliseconds lifetime)
    : Listener(false, lifetime), refuse_(refuse_tunnels), tls_context_(std::move(tls)) {
  start(tls_context_.get());
}

ForwardProxy::~ForwardProxy() { shutdown(); }

std::vector<Received> ForwardProxy::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Answers plain requests in a loop, as a kept-alive connection, until a CONNECT arrives. That one
// takes over the connection, which ends with the tunnel.
void ForwardProxy::serve(int fd, SSL* ssl, int connection) {
  Stream stream(fd, ssl, [this] { return stopping(); });
  while (true) {
    Received request;
    if (!stream.read_request(request)) return;
    request.connection = connection;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    std::string line = request.request_line();
    if (!line.starts_with("CONNECT ")) {
      // Absolute form: answer for the target, naming the line received.
      if (!stream.write_all(respond(200, "OK", "proxied " + line).bytes)) return;
      continue;
    }
    if (refuse_) {
      stream.write_all(respond(403, "Forbidden", "").bytes);
      return;
    }
    // Tunnel to the loopback port named by the authority; never elsewhere.
    std::string authority = line.substr(8, line.find(' ', 8) - 8);
    // For "CONNECT localhost:8443 HTTP/1.1" the authority is the 14 characters from offset 8, and
    // the text after its last colon gives 8443. The last colon is used so that a bracketed IPv6
    // host works too.
    auto port = static_cast<std::uint16_t>(
        std::strtoul(authority.substr(authority.rfind(':') + 1).c_str(), nullptr, 10));
    int target = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(target, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(target);
      stream.write_all(respond(502, "Bad Gateway", "").bytes);
      return;
    }
    // The client may have sent its first tunnel bytes along with the CONNECT. They already sit in
    // `buffered`, where poll cannot see them, so they go to the target before anything read later.
    if (!stream.write_all("HTTP/1.1 200 Connection established\r\n\r\n") ||
        (!stream.buffered.empty() && !write_fd(target, nullptr, stream.buffered))) {
      ::close(target);
      return;
    }
    char chunk[16384];
    while (!stopping()) {
      // Bytes that OpenSSL has already decrypted do not make the socket readable. Without this
      // check the relay could wait in poll while holding data for the target.
      bool pending = ssl != nullptr && SSL_pending(ssl) > 0;
      pollfd fds[2] = {{fd, POLLIN, 0}, {target, POLLIN, 0}};
      if (!pending && ::poll(fds, 2, 50) <= 0) continue;
      if (pending || (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        // Client to target; through TLS when this is an https proxy.
        long n = ssl != nullptr ? SSL_read(ssl, chunk, sizeof chunk)
                                : ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n <= 0) {
          bool again = ssl != nullptr ? SSL_get_error(ssl, static_cast<int>(n)) == SSL_ERROR_WANT_READ
                                      : (errno == EAGAIN || errno == EINTR);
          // An incomplete TLS record or an interrupted read is no reason to stop; an end or an
          // error on either side closes the whole tunnel.
          if (!again) break;
        } else if (!write_fd(target, nullptr, std::string_view(chunk, static_cast<std::size_t>(n)))) {
          break;
        }
      }
      if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        long n = ::recv(target, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n <= 0) {
          if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
          break;
        }
        if (!write_fd(fd, ssl, std::string_view(chunk, static_cast<std::size_t>(n)))) break;
      }
    }
    ERR_clear_error();
    ::close(target);
    return;
  }
}

}  // namespace http_test

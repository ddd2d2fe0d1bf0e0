#pragma once
// Scripted loopback servers for the client tests: an HTTP(S) server with
// canned replies that records the exact request bytes, a forward proxy with
// CONNECT, and a throwaway certificate authority made at test time. Every
// server listens on 127.0.0.1 or ::1 only and stops by itself after its
// lifetime (or when destroyed).
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace http_test {

using namespace std::chrono_literals;

// A request as the server read it.
struct Received {
  std::string raw;   // head and body, exactly as sent
  std::string head;  // request line and headers, up to the blank line
  std::string body;
  int connection = 0;  // which accepted connection (from 1)
  [[nodiscard]] std::string request_line() const { return head.substr(0, head.find("\r\n")); }
};

// What the server does with one request.
struct Reply {
  Reply() = default;
  Reply(std::string bytes_, bool hold_ = false, bool close_ = false, std::string repeat_ = {})
      : bytes(std::move(bytes_)), hold(hold_), close(close_), repeat(std::move(repeat_)) {}
  std::string bytes;   // sent as is
  bool hold = false;   // after `bytes`, keep the connection open and silent
  bool close = false;  // close the connection after `bytes`
  // After `bytes`, sent again and again until the client hangs up or the
  // server stops (an endless body).
  std::string repeat;
};

[[nodiscard]] Reply respond(int status, std::string_view reason, std::string_view body,
                            std::vector<std::string> headers = {});

using Handler = std::function<Reply(const Received&, int index)>;

// Throwaway PKI: one CA (written to a PEM file) and leaf certificates.
class TestPki {
 public:
  TestPki();
  ~TestPki();
  TestPki(const TestPki&) = delete;
  TestPki& operator=(const TestPki&) = delete;
  [[nodiscard]] const std::string& ca_file() const { return ca_file_; }
  // A server context for a leaf with the given subjectAltName entries
  // ("DNS:localhost,IP:127.0.0.1"), signed by this CA.
  [[nodiscard]] std::shared_ptr<SSL_CTX> server_context(const std::string& alt_names) const;
  // TLS handshakes so far, in any server of the process, whose client offered ALPN.
  [[nodiscard]] static int alpn_offers();

 private:
  EVP_PKEY* key_ = nullptr;
  X509* cert_ = nullptr;
  std::string ca_file_;
};

class Listener {
 public:
  Listener(bool ipv6, std::chrono::milliseconds lifetime);
  virtual ~Listener();
  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] int connections() const { return connections_; }
  [[nodiscard]] int handshakes() const { return handshakes_; }
  // Connections that have ended (closed by the client or the server).
  [[nodiscard]] int ended_connections() const { return ended_; }
  // The SNI name of every TLS handshake ("" when none was sent).
  [[nodiscard]] std::vector<std::string> server_names() const;

 protected:
  void start(SSL_CTX* tls);
  // Serves one accepted connection until it ends or the server stops.
  virtual void serve(int fd, SSL* ssl, int connection) = 0;
  [[nodiscard]] bool stopping() const;
  // Stops accepting and joins every connection; derived destructors call it
  // before their members go.
  void shutdown();
  std::atomic<int> handshakes_{0};

 private:
  void accept_loop();
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  SSL_CTX* tls_ = nullptr;
  std::chrono::steady_clock::time_point end_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> ended_{0};
  std::thread acceptor_;
  mutable std::mutex threads_mutex_;
  std::vector<std::thread> threads_;
  std::vector<std::string> server_names_;  // guarded by threads_mutex_
};

// Reads and writes on a plain or TLS connection, with short waits so that a
// stopping server is noticed.
class Stream {
 public:
  Stream(int fd, SSL* ssl, std::function<bool()> stopping)
      : fd_(fd), ssl_(ssl), stopping_(std::move(stopping)) {}
  // Up to `max` bytes; 0 at the end of the stream or when the server stops.
  std::size_t read_some(char* data, std::size_t max);
  bool write_all(std::string_view data);
  // One request (head and Content-Length body); false when the peer closed.
  bool read_request(Received& out);
  std::string buffered;  // bytes read past the last request

 private:
  int fd_;
  SSL* ssl_;
  std::function<bool()> stopping_;
};

// An HTTP or HTTPS server with canned replies, keep-alive included.
class ScriptedServer : public Listener {
 public:
  struct Options {
    bool ipv6 = false;
    std::shared_ptr<SSL_CTX> tls;  // null: plain HTTP
    std::chrono::milliseconds lifetime = 60s;
  };
  ScriptedServer(Handler handler, Options options);
  explicit ScriptedServer(Handler handler) : ScriptedServer(std::move(handler), Options{}) {}
  ~ScriptedServer() override;
  [[nodiscard]] std::vector<Received> requests() const;
  // "http://127.0.0.1:PORT" + path (or https, [::1], localhost per argument).
  [[nodiscard]] std::string url(std::string_view path, std::string_view host = "127.0.0.1") const;

 private:
  void serve(int fd, SSL* ssl, int connection) override;
  Handler handler_;
  std::shared_ptr<SSL_CTX> tls_context_;
  bool https_;
  mutable std::mutex mutex_;
  std::vector<Received> requests_;
};

inline ScriptedServer::Options tls_options(std::shared_ptr<SSL_CTX> tls) {
  ScriptedServer::Options options;
  options.tls = std::move(tls);
  return options;
}
inline ScriptedServer::Options ipv6_options() {
  ScriptedServer::Options options;
  options.ipv6 = true;
  return options;
}
inline ScriptedServer::Options lifetime_options(std::chrono::milliseconds lifetime) {
  ScriptedServer::Options options;
  options.lifetime = lifetime;
  return options;
}

// A forward proxy: absolute-form requests get a canned reply naming the
// target; CONNECT opens a tunnel to 127.0.0.1 at the requested port (or is
// refused with 403 when `refuse_tunnels`).
class ForwardProxy : public Listener {
 public:
  explicit ForwardProxy(bool refuse_tunnels = false, std::shared_ptr<SSL_CTX> tls = nullptr,
                        std::chrono::milliseconds lifetime = 60s);
  ~ForwardProxy() override;
  [[nodiscard]] std::vector<Received> requests() const;

 private:
  void serve(int fd, SSL* ssl, int connection) override;
  bool refuse_;
  std::shared_ptr<SSL_CTX> tls_context_;  // an https proxy when set
  mutable std::mutex mutex_;
  std::vector<Received> requests_;
};

}  // namespace http_test

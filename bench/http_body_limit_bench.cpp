// Peak resident memory while a loopback server sends an endless body: the
// client reads up to its body limit (the build's default) and fails there.
// Prints the peak RSS before the request and after the failed read.
//   bench_http_body_limit [SECONDS_MAX]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "http/client.h"
#include "http/client_options.h"
#include "loopback_listener.h"

namespace {

// Measures how far a client's memory grows when it reads a body that has no end. main starts an
// EndlessServer on a second thread, notes the peak, sends one request and lets bytes() read until
// it fails, then notes the peak again. ru_maxrss is in KiB on Linux and is a high-water mark that
// never falls, so the second reading still shows buffers freed by then. Server and client share
// the process, so the server's own memory is in both figures; it reuses one 64 KiB chunk to keep
// that small.
long peak_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Answers the first request with a chunked body that never ends; stops when
// the client hangs up or after `lifetime`.
class EndlessServer {
 public:
  explicit EndlessServer(std::chrono::seconds lifetime) : end_(std::chrono::steady_clock::now() + lifetime) {
    fd_ = bench::listen_on_loopback(port_);
    thread_ = std::thread([this] { run(); });
  }
  ~EndlessServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/endless"; }

 private:
  // Checked between waits of about 50 ms, so the thread ends soon after stop_ is set or the
  // deadline passes.
  bool running() const { return !stop_ && std::chrono::steady_clock::now() < end_; }
  void run() {
    pollfd p{fd_, POLLIN, 0};
    while (running() && ::poll(&p, 1, 50) <= 0) {
    }
    if (!running()) return;
    int client = ::accept(fd_, nullptr, nullptr);
    if (client < 0) return;
    // With this timeout a send into a full socket buffer gives up after 50 ms with EAGAIN, or
    // returns a partial count. Without it a client that stops reading would hold the thread in
    // send and the destructor in join.
    timeval wait{0, 50'000};
    ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
    // The chunk size is written in hex: 10000 is 65,536 data bytes. With the 7 bytes of the size
    // line and the 2 closing ones, a chunk is 65,545 bytes.
    std::string chunk = "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
    ::send(client, head.data(), head.size(), MSG_NOSIGNAL);
    while (running()) {
      // MSG_NOSIGNAL turns a hang-up by the client into an error return instead of a SIGPIPE that
      // would end the process.
      long n = ::send(client, chunk.data(), chunk.size(), MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN && errno != EINTR) break;
      if (n > 0 && static_cast<std::size_t>(n) < chunk.size()) {
        // Finish the chunk so that the stream stays well-formed.
        std::size_t sent = static_cast<std::size_t>(n);
        // After a partial send of 20,000 bytes, for example, 45,545 are still due before the next
        // size line may follow.
        while (running() && sent < chunk.size()) {
          long m = ::send(client, chunk.data() + sent, chunk.size() - sent, MSG_NOSIGNAL);
          if (m > 0)
            sent += static_cast<std::size_t>(m);
          else if (errno != EAGAIN && errno != EINTR)
            break;
        }
      }
    }
    ::close(client);
  }

  std::chrono::steady_clock::time_point end_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  long lifetime = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 120;
  EndlessServer server{std::chrono::seconds(lifetime)};
  http::ClientOptions options;
  auto client = http::build_client(options, [](std::string_view) { return std::nullopt; });
  if (!client) {
    std::fprintf(stderr, "build client: %s\n", client.error().c_str());
    return 1;
  }
  // Read after server and client are set up, so that their memory belongs to the baseline.
  long before = peak_rss_kib();
  auto start = std::chrono::steady_clock::now();
  auto response = (*client)->send(http::Request::get(server.url()));
  if (!response) {
    std::fprintf(stderr, "%s\n", response.error().message().c_str());
    return 1;
  }
  auto body = response->bytes();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  long after = peak_rss_kib();
  std::printf("body limit:            %zu bytes (%.1f MiB)\n", options.max_body_bytes,
              static_cast<double>(options.max_body_bytes) / (1 << 20));
  std::printf("read result:           %s\n",
              body ? "whole body (unexpected)" : body.error().message().c_str());
  std::printf("time to the failure:   %.2f s\n", seconds);
  std::printf("peak RSS before:       %.1f MiB\n", static_cast<double>(before) / 1024);
  std::printf("peak RSS after:        %.1f MiB (%.2f x the limit)\n", static_cast<double>(after) / 1024,
              static_cast<double>(after) * 1024 / static_cast<double>(options.max_body_bytes));
  // The exit code is inverted on purpose: the failed read is the expected outcome and gives 0, a
  // completed body gives 1.
  return body ? 1 : 0;
}

// The client against a loopback server that answers every request on a
// kept-alive connection with the same body: the throughput of one 50 MB body,
// and the per-request cost of small API-like requests with a query. The
// server stops when the benchmark ends, or after five minutes at most.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "http/client.h"
#include "http/client_options.h"
#include "loopback_listener.h"

namespace {

// Each benchmark starts a BodyServer on a thread of its own, builds one client and sends GET
// requests from the timed loop, reading each body whole before the next request. The server
// composes its reply once and serves one connection at a time, staying with it until the peer
// closes, an error occurs or the server stops. A failed request or a body of the wrong length
// skips the benchmark, so a broken transfer never counts as a fast one. The client is declared
// after the server and is therefore destroyed first.
constexpr std::size_t body_size = 50u << 20;

class BodyServer {
 public:
  explicit BodyServer(std::size_t size)
      : reply_("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
               std::to_string(size) + "\r\n\r\n") {
    reply_.append(size, 'x');
    // The socket listens and port_ is filled before the thread starts, so url() can be used as
    // soon as the constructor returns.
    fd_ = bench::listen_on_loopback(port_);
    thread_ = std::thread([this] { run(); });
  }
  ~BodyServer() {
    // run() still polls fd_ until it sees stop_, so the descriptor may be closed only after the
    // join.
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/big"; }

 private:
  // Waits in slices of 50 ms so that stop_ and the deadline are noticed while nothing arrives. A
  // hang-up also makes poll return a positive value; the accept or recv that follows then reports
  // it.
  bool wait_readable(int fd) {
    while (!stop_ && std::chrono::steady_clock::now() < end_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) return true;
    }
    return false;
  }
  void run() {
    while (wait_readable(fd_)) {
      int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) continue;
      std::string request;
      char chunk[4096];
      while (wait_readable(client)) {
        long n = ::recv(client, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        request.append(chunk, static_cast<std::size_t>(n));
        std::size_t end;
        // A request ends at the blank line, as a GET has no body. Two requests in one chunk get
        // two replies, and the start of an incomplete one stays in `request` for the next recv.
        while ((end = request.find("\r\n\r\n")) != std::string::npos) {
          request.erase(0, end + 4);
          // send may take only part of a large reply, so the loop goes on from `sent`.
          for (std::size_t sent = 0; sent < reply_.size();) {
            long w = ::send(client, reply_.data() + sent, reply_.size() - sent, MSG_NOSIGNAL);
            if (w <= 0) break;
            sent += static_cast<std::size_t>(w);
          }
        }
      }
      ::close(client);
    }
  }

  std::string reply_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::chrono::steady_clock::time_point end_ = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  std::thread thread_;
};

void BM_FetchLargeBody(benchmark::State& state) {
  BodyServer server(body_size);
  auto client = http::build_client(http::ClientOptions{}, [](std::string_view) { return std::nullopt; });
  if (!client) {
    state.SkipWithError(client.error().c_str());
    return;
  }
  for (auto _ : state) {
    auto response = (*client)->send(http::Request::get(server.url()));
    if (!response) {
      state.SkipWithError(response.error().message().c_str());
      return;
    }
    auto body = response->bytes();
    if (!body || body->size() != body_size) {
      state.SkipWithError("short body");
      return;
    }
    benchmark::DoNotOptimize(body->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body_size));
}
// Wall time is measured because the server works on another thread, which the CPU time of the
// benchmark thread would leave out.
BENCHMARK(BM_FetchLargeBody)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SmallRequestWithQuery(benchmark::State& state) {
  BodyServer server(200);
  auto client = http::build_client(http::ClientOptions{}, [](std::string_view) { return std::nullopt; });
  if (!client) {
    state.SkipWithError(client.error().c_str());
    return;
  }
  const http::QueryPairs query{{"type_", "Local"}, {"sort", "New"}, {"limit", "50"}, {"page", "3"}};
  // The request and its query are built inside the loop, so their cost is part of each measured
  // request.
  for (auto _ : state) {
    http::Request request = http::Request::get(server.url());
    request.query(query);
    auto response = (*client)->send(std::move(request));
    if (!response) {
      state.SkipWithError(response.error().message().c_str());
      return;
    }
    auto body = response->bytes();
    if (!body || body->size() != 200) {
      state.SkipWithError("short body");
      return;
    }
    benchmark::DoNotOptimize(body->data());
  }
}
BENCHMARK(BM_SmallRequestWithQuery)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// Wake-ups of an idle client: after one request to a loopback server (so that
// a kept-alive connection sits in the pool), counts the voluntary context
// switches of every thread of the process over a quiet period, read from
// /proc/self/task/*/status. The server thread and the main thread block
// without timeouts meanwhile, so what is counted is the client's worker.
//   bench_http_idle [SECONDS]   (default 10)
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "http/client.h"
#include "http/client_options.h"
#include "loopback_listener.h"

namespace {

// Voluntary context switches per thread id.
std::map<int, long> voluntary_switches() {
  std::map<int, long> out;
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return out;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream status(std::string("/proc/self/task/") + entry->d_name + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.starts_with("voluntary_ctxt_switches:"))
        out[std::stoi(entry->d_name)] = std::stol(line.substr(line.find(':') + 1));
  }
  ::closedir(dir);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  std::uint16_t port = 0;
  int listener = bench::listen_on_loopback(port);
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/feed.json";
  // One request, then a blocking read until the client closes the connection.
  std::thread server([listener] {
    int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    char buffer[4096];
    std::string request;
    while (request.find("\r\n\r\n") == std::string::npos) {
      long n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}";
    ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
    ::close(fd);
  });

  {
    auto client = http::build_client(http::ClientOptions{}, [](std::string_view) { return std::nullopt; });
    if (!client) {
      std::fprintf(stderr, "build client: %s\n", client.error().c_str());
      return 1;
    }
    auto response = (*client)->send(http::Request::get(url));
    if (!response || !response->bytes()) {
      std::fprintf(stderr, "the request failed\n");
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // settle
    auto before = voluntary_switches();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    auto after = voluntary_switches();
    long total = 0;
    for (const auto& [tid, count] : after) {
      long delta = count - (before.contains(tid) ? before[tid] : 0);
      total += delta;
      std::printf("thread %d: %ld voluntary switches\n", tid, delta);
    }
    std::printf(
        "idle client, %d s: %ld voluntary context switches in all (%.2f per second; the main thread's "
        "own sleep counts 1)\n",
        seconds, total, static_cast<double>(total) / seconds);
  }
  server.join();
  ::close(listener);
  return 0;
}

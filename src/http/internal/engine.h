#pragma once
// The client's engine: one libcurl multi handle (the connection pool) driven
// by one worker thread of the client's own, which also closes connections
// that stayed idle too long. Callers hand transfers over and sleep on them.
#include <curl/curl.h>

#include <chrono>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "http/internal/transfer.h"

namespace http {

class Engine {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts the worker; the error is the cause.
  static std::expected<std::shared_ptr<Engine>, std::string> start(std::chrono::milliseconds idle_timeout);

  Engine() = default;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine();

  void submit(std::shared_ptr<Transfer> transfer) { push(Command{true, std::move(transfer)}); }
  // The transfer is dropped: removed from the pool's work (a half-read
  // connection is closed by libcurl) and its handle freed. The worker takes
  // the command after the pass that delivered the head, so a body that came
  // in the same reads as the head is complete by then and its connection
  // stays in the pool.
  void release(std::shared_ptr<Transfer> transfer) { push(Command{false, std::move(transfer)}); }

  // Points the close-socket callback of `easy` at this engine, which keeps
  // track of idle connections by their sockets.
  [[nodiscard]] CURLcode watch_sockets(CURL* easy);

 private:
  struct Command {
    bool add;
    std::shared_ptr<Transfer> transfer;
  };

  static CURLM* new_pool();
  static int on_close_socket(void* engine, curl_socket_t socket);
  void push(Command command);
  [[nodiscard]] bool transferring() const;
  void reap_idle();
  [[nodiscard]] int sleep_ms() const;
  void run();

  CURLM* multi_ = nullptr;
  std::thread worker_;
  std::mutex queue_mutex_;
  std::vector<Command> queue_;
  bool stopping_ = false;
  // Worker only (and the destructor, after the worker has ended):
  std::set<std::shared_ptr<Transfer>> active_;
  std::chrono::milliseconds idle_timeout_{};
  std::map<curl_socket_t, Clock::time_point> idle_;  // kept connections and when they went idle
};

}  // namespace http

// The worker thread: it adds and drops transfers on the multi handle, drives
// libcurl, hands each finished transfer its result, and closes connections
// that have been idle for the idle time.
#include "http/internal/engine.h"

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <future>
#include <limits>

namespace http {

std::expected<std::shared_ptr<Engine>, std::string> Engine::start(std::chrono::milliseconds idle_timeout) {
  auto engine = std::make_shared<Engine>();
  engine->multi_ = new_pool();
  if (engine->multi_ == nullptr) return std::unexpected("cannot create the connection pool");
  engine->idle_timeout_ = idle_timeout;
  std::promise<void> ready;
  auto started = ready.get_future();
  try {
    engine->worker_ = std::thread([e = engine.get(), ready = std::move(ready)]() mutable {
      // A peer that closes a TLS connection makes OpenSSL's write raise
      // SIGPIPE in this thread; blocked, the write fails with EPIPE instead.
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
      ready.set_value();
      e->run();
    });
  } catch (const std::system_error& error) {
    return std::unexpected(std::string("cannot start the worker thread: ") + error.what());
  }
  started.wait();
  return engine;
}

Engine::~Engine() {
  {
    std::lock_guard lock(queue_mutex_);
    stopping_ = true;
    if (multi_ != nullptr) curl_multi_wakeup(multi_);
  }
  if (worker_.joinable()) worker_.join();
  for (const auto& t : active_) {
    if (t->attached) curl_multi_remove_handle(multi_, t->easy.get());
    t->easy.reset();
  }
  active_.clear();
  if (multi_ != nullptr) curl_multi_cleanup(multi_);
}

CURLcode Engine::watch_sockets(CURL* easy) {
  CURLcode failed = curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &Engine::on_close_socket);
  if (failed == CURLE_OK) failed = curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, static_cast<void*>(this));
  return failed;
}

// A multi handle that keeps every idle connection (no cap per host).
CURLM* Engine::new_pool() {
  CURLM* multi = curl_multi_init();
  if (multi != nullptr) curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 1L << 20);
  return multi;
}

// libcurl's close-socket callback: a connection's socket is closed, so it is
// no longer idle.
int Engine::on_close_socket(void* engine, curl_socket_t socket) {
  static_cast<Engine*>(engine)->idle_.erase(socket);
  return ::close(socket);
}

void Engine::push(Command command) {
  // Under the lock: the worker may replace multi_ (reap_idle).
  std::lock_guard lock(queue_mutex_);
  if (stopping_) return;
  queue_.push_back(std::move(command));
  curl_multi_wakeup(multi_);
}

bool Engine::transferring() const {
  return std::ranges::any_of(active_, [](const auto& t) { return t->attached; });
}

// Why the worker reaps at all: libcurl checks a pooled connection's age
// (CURLOPT_MAXAGE_CONN) only when the next transfer starts, so without the
// reaper a bot that sleeps between cycles would hold its connections open
// for the whole sleep, and servers would see them linger until their own
// time-out. So the worker notes when each kept connection went idle and
// shuts its socket down once it has been idle for the idle time: the peer
// sees it closed at once, and libcurl finds it dead and drops it. While a
// transfer runs, nothing is reaped (it may be using a pooled socket); the
// worker is awake then anyway. With every kept connection reaped, the pool
// is replaced so that their descriptors are freed too.
void Engine::reap_idle() {
  if (idle_.empty() || transferring()) return;
  auto now = Clock::now();
  bool reaped = false;
  for (auto it = idle_.begin(); it != idle_.end();) {
    if (now - it->second >= idle_timeout_) {
      ::shutdown(it->first, SHUT_RDWR);
      it = idle_.erase(it);
      reaped = true;
    } else {
      ++it;
    }
  }
  if (!reaped || !idle_.empty()) return;
  CURLM* fresh = new_pool();
  if (fresh == nullptr) return;
  std::lock_guard lock(queue_mutex_);
  curl_multi_cleanup(multi_);
  multi_ = fresh;
}

// How long the worker may sleep: while a transfer runs, as long as libcurl
// asks (at most a second); otherwise until the next idle connection expires,
// or until a command comes when there is none.
int Engine::sleep_ms() const {
  if (transferring()) {
    long wanted = -1;
    curl_multi_timeout(multi_, &wanted);
    return wanted < 0 || wanted > 1000 ? 1000 : static_cast<int>(wanted);
  }
  if (idle_.empty()) return std::numeric_limits<int>::max();
  auto first = std::ranges::min_element(idle_, [](const auto& a, const auto& b) {
                 return a.second < b.second;
               })->second;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(first + idle_timeout_ - Clock::now()).count();
  return static_cast<int>(std::clamp<std::int64_t>(left, 0, std::numeric_limits<int>::max()));
}

void Engine::run() {
  std::vector<Command> commands;
  while (true) {
    {
      std::lock_guard lock(queue_mutex_);
      if (stopping_) return;
      commands.swap(queue_);
    }
    for (auto& command : commands) {
      Transfer* t = command.transfer.get();
      if (command.add) {
        CURLMcode added = curl_multi_add_handle(multi_, t->easy.get());
        if (added != CURLM_OK) {
          std::snprintf(t->error_buffer, sizeof t->error_buffer, "%s", curl_multi_strerror(added));
          t->finish(CURLE_FAILED_INIT);
          continue;
        }
        t->attached = true;
        active_.insert(std::move(command.transfer));
      } else {
        if (t->attached) curl_multi_remove_handle(multi_, t->easy.get());
        t->attached = false;
        t->easy.reset();
        active_.erase(command.transfer);
      }
    }
    commands.clear();

    int running = 0;
    curl_multi_perform(multi_, &running);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      Transfer* t = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &t);
      CURLcode code = message->data.result;
      // A connection that libcurl kept goes idle now.
      curl_socket_t socket = CURL_SOCKET_BAD;
      if (code == CURLE_OK &&
          curl_easy_getinfo(message->easy_handle, CURLINFO_ACTIVESOCKET, &socket) == CURLE_OK &&
          socket != CURL_SOCKET_BAD)
        idle_[socket] = Clock::now();
      curl_multi_remove_handle(multi_, message->easy_handle);
      t->attached = false;
      t->finish(code);
    }
    reap_idle();
    curl_multi_poll(multi_, nullptr, 0, sleep_ms(), nullptr);
  }
}

}  // namespace http

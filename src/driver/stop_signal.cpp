/*
 * Turns SIGTERM and SIGINT into a flag that the program polls and a pipe byte that cuts a pause
 * short.
 */
#include "driver/stop_signal.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>

namespace {

std::atomic<int> received{0};
// The self-pipe: the handler writes a byte, so a pause wakes at once.
int wake_read = -1;
int wake_write = -1;

void on_stop_signal(int signal) {
  // The handler can interrupt code about to read errno, which write may change.
  const int saved = errno;
  int expected = 0;
  // Only the first signal is stored; a later one does not change the reported name.
  received.compare_exchange_strong(expected, signal);
  if (wake_write >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_write, &byte, 1);
  }
  errno = saved;
}

}  // namespace

void install_stop_handlers() {
  int fds[2];
  // Made before the handlers are installed, so they find it ready. O_NONBLOCK keeps a full pipe
  // from blocking the handler.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    wake_read = fds[0];
    wake_write = fds[1];
  }
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}

bool stop_requested() { return received.load(std::memory_order_relaxed) != 0; }

std::string_view stop_signal_name() {
  switch (received.load()) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    default:
      return "";
  }
}

bool pause_unless_stopped(std::chrono::milliseconds duration) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + duration;
  for (;;) {
    if (stop_requested()) return false;
    // Rounded up, so a remaining 0.4 ms waits 1 ms instead of ending early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return true;
    if (wake_read < 0) {
      // No pipe: wake every 100 ms to look at the flag.
      ::usleep(static_cast<useconds_t>(std::min<long long>(left, 100) * 1000));
      continue;
    }
    // The byte is not read out, so the pipe stays readable.
    pollfd wake{wake_read, POLLIN, 0};
    ::poll(&wake, 1, static_cast<int>(std::min<long long>(left, 60'000)));
  }
}

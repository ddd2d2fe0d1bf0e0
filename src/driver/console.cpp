/*
 * Console output for the process: plain text goes straight to standard output, while reports and
 * the fatal stop go to standard error. Text for standard error first has its registered secrets
 * masked and then gets its journal priority, so a secret has to be registered before a text that
 * holds it is reported. A failed write to standard output ends in the fatal stop, whereas a failed
 * report is dropped.
 */
#include "driver/console.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/journal.h"
#include "text/ascii.h"

namespace {

[[noreturn]] void stop_on_write_error(int code) {
  fatal("ERROR: standard output could not be written: " + std::string(std::strerror(code)) + " (os error " +
        std::to_string(code) + ")");
}

}  // namespace

void print(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    if (n >= 0) {
      text.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // A descriptor shared in non-blocking mode: wait for the reader as a
      // blocking one would.
      pollfd out{STDOUT_FILENO, POLLOUT, 0};
      // The timeout of -1 waits without limit. Any wake-up leads back to write, which then
      // succeeds or sets the errno that decides; a failed poll leaves its own errno for the stop.
      if (::poll(&out, 1, -1) >= 0 || errno == EINTR) continue;
    }
    stop_on_write_error(errno);
  }
}

namespace {
std::vector<std::string>& secrets() {
  static std::vector<std::string> kept;
  return kept;
}
}  // namespace

void keep_out_of_reports(std::string secret) {
  if (secret.size() < 4) return;
  auto& kept = secrets();
  if (std::find(kept.begin(), kept.end(), secret) == kept.end()) kept.push_back(std::move(secret));
}

std::string without_secrets(std::string text) {
  for (const std::string& secret : secrets()) {
    // The search resumes 8 bytes on, the length of REDACTED, so a secret that occurs inside the
    // mask itself cannot make the loop run forever.
    for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 8))
      text.replace(at, secret.size(), "REDACTED");
  }
  return text;
}

std::string for_standard_error(std::string text, Severity severity) {
  static const bool journal = journal::is_journal_stream(STDERR_FILENO);
  if (!journal) return text;
  const int priority = severity == Severity::error     ? journal::priority_err
                       : severity == Severity::warning ? journal::priority_warning
                                                       : journal::priority_info;
  return journal::with_priority(priority, text);
}

void clear_screen() {
  static const bool journal = journal::is_journal_stream(STDOUT_FILENO);
  if (!journal) print("\x1b[2J\x1b[1;1H");
}

void report(std::string_view line, Severity severity) {
  std::string text = for_standard_error(without_secrets(std::string(line)) + '\n', severity);
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n >= 0) {
      rest.remove_prefix(static_cast<std::size_t>(n));
    } else if (errno != EINTR) {
      return;  // nowhere left to tell
    }
  }
}

std::string visible(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto escape = [&](unsigned value) {
    out += "\\x";
    out += ascii::hex_digit_lower(value >> 4);
    out += ascii::hex_digit_lower(value);
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // C1 controls take two bytes in UTF-8, 0xC2 and then the code point itself: C2 9B is U+009B
    // and becomes \x9b, with both bytes consumed. Testing for the lead byte keeps the 9B inside
    // other characters, such as E2 82 9B, untouched.
    if (byte < 0x20 || byte == 0x7F) {
      escape(byte);
    } else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // U+0080..U+009F, the C1 controls, as their code point.
      escape(static_cast<unsigned char>(text[++i]));
    } else {
      out += text[i];
    }
  }
  return out;
}

void open_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is taken, and the ones below are open: this is fd.
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    // Nothing can be reported here, since standard error may be the descriptor that is missing.
    if (opened < 0) std::_Exit(fatal_exit_status);
    if (opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

void fatal(std::string_view message) {
  std::fflush(stdout);
  const std::string report =
      for_standard_error(without_secrets(std::string(message)) + '\n', Severity::error);
  std::fwrite(report.data(), 1, report.size(), stderr);
  std::fflush(stderr);
  // _Exit runs no destructors or exit handlers and need not flush stdio, hence the two flushes
  // before it.
  std::_Exit(fatal_exit_status);
}

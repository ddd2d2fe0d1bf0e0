/*
 * Ties the process to systemd through two environment variables and plain system calls.
 * JOURNAL_STREAM is compared with what fstat says about a descriptor, and with_priority marks up
 * lines for a stream that passed. A Notifier resolves NOTIFY_SOCKET once, in its constructor;
 * ready and status each build one assignment and hand it to send, which opens a fresh datagram
 * socket per message and returns quietly when there is no address.
 */
#include "driver/journal.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace journal {

namespace {

// A whole decimal number, nothing before or after it.
template <class T>
std::optional<T> parse_decimal(std::string_view text) {
  T value{};
  // from_chars skips no white space and reports overflow in ec; comparing end with the end of the
  // text refuses "12a".
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

bool is_journal_stream(int fd, const http::EnvGetter& env) {
  const auto stream = env("JOURNAL_STREAM");
  if (!stream) return false;
  const std::string_view text = *stream;
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  const auto device = parse_decimal<std::uint64_t>(text.substr(0, colon));
  const auto inode = parse_decimal<std::uint64_t>(text.substr(colon + 1));
  struct stat st {};
  // Both numbers have to match, because an inode number is unique only within its device.
  if (!device || !inode || ::fstat(fd, &st) != 0) return false;
  return static_cast<std::uint64_t>(st.st_dev) == *device && static_cast<std::uint64_t>(st.st_ino) == *inode;
}

bool is_journal_stream(int fd) { return is_journal_stream(fd, http::process_environment()); }

std::string with_priority(int priority, std::string_view text) {
  const std::string prefix = "<" + std::to_string(priority) + ">";
  std::string out;
  out.reserve(text.size() + prefix.size());
  while (!text.empty()) {
    const auto end = text.find('\n');
    // The line feed counts as part of its line, so "a\nb" at priority 3 becomes "<3>a\n<3>b".
    const std::size_t length = end == std::string_view::npos ? text.size() : end + 1;
    out += prefix;
    out += text.substr(0, length);
    text.remove_prefix(length);
  }
  return out;
}

Notifier::Notifier(const http::EnvGetter& env) {
  auto socket = env("NOTIFY_SOCKET");
  // A path or an abstract name that fits sun_path; anything else is unusable.
  if (!socket || socket->size() < 2 || socket->size() > sizeof(sockaddr_un::sun_path)) return;
  // Swapping "@" for NUL keeps the length, so the size check above still holds. A relative path
  // leaves address_ empty.
  if (socket->front() == '@')
    (*socket)[0] = '\0';
  else if (socket->front() != '/')
    return;
  address_ = std::move(*socket);
}

Notifier::Notifier() : Notifier(http::process_environment()) {}

void Notifier::ready() const { send("READY=1"); }

void Notifier::status(std::string_view text) const {
  // One assignment per line: a line feed in the text would start another.
  std::string message = "STATUS=";
  for (const char c : text) message += c == '\n' ? ' ' : c;
  send(message);
}

void Notifier::send(std::string_view message) const {
  if (!address_) return;
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The constructor's size check keeps this copy within sun_path.
  std::memcpy(addr.sun_path, address_->data(), address_->size());
  // An abstract name is exactly its bytes; a path is NUL-terminated when it fits.
  const auto length = static_cast<socklen_t>(
      offsetof(sockaddr_un, sun_path) + address_->size() +
      (address_->front() == '\0' || address_->size() == sizeof(addr.sun_path) ? 0 : 1));
  (void)::sendto(fd, message.data(), message.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&addr),
                 length);
  ::close(fd);
}

}  // namespace journal

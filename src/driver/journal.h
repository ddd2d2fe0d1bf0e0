#pragma once
// Running under systemd without libsystemd: whether a descriptor is connected
// to the journal, the priority prefix of journal lines, and the readiness and
// status messages of the service manager's notification socket.
#include <optional>
#include <string>
#include <string_view>

#include "http/environment.h"

namespace journal {

// Syslog priorities used in journal lines (sd-daemon(3)).
inline constexpr int priority_err = 3;
inline constexpr int priority_warning = 4;
inline constexpr int priority_info = 6;

// True when `env`'s JOURNAL_STREAM ("DEVICE:INODE", both decimal) names the
// device and inode of `fd`: systemd connected `fd` to the journal itself, so
// lines written to it may carry a priority prefix (systemd.exec(5)).
[[nodiscard]] bool is_journal_stream(int fd, const http::EnvGetter& env);
[[nodiscard]] bool is_journal_stream(int fd);

// `text` with "<priority>" in front of every line (a line feed ends a line; a
// last line without one is prefixed too; an empty text stays empty).
[[nodiscard]] std::string with_priority(int priority, std::string_view text);

// The service manager's notification socket (sd_notify(3)): NOTIFY_SOCKET,
// read once, is a path or "@name" for the abstract namespace. Without it the
// notifier sends nothing; a failed send is ignored, since the bot runs the
// same whether the manager hears it or not.
class Notifier {
 public:
  explicit Notifier(const http::EnvGetter& env);
  Notifier();  // from the process environment

  // Whether NOTIFY_SOCKET named a usable address.
  [[nodiscard]] bool active() const { return address_.has_value(); }

  // "READY=1": the start-up is done.
  void ready() const;
  // "STATUS=text": one line the manager shows in `systemctl status`.
  void status(std::string_view text) const;
  // One datagram of newline-separated assignments.
  void send(std::string_view message) const;

 private:
  std::optional<std::string> address_;  // the sun_path bytes; a leading NUL for the abstract namespace
};

}  // namespace journal

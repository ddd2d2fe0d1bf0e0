#pragma once
// feedposter-check --service: the check run as the service runs the bot, so
// that what it finds is what the service then meets: as the unit's user,
// with the unit's settings file as the whole environment, in the unit's
// working directory, with a private /tmp and no home directories
// (PrivateTmp=, ProtectHome=) and the unit's umask.
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace check {

// The unit's own values, from the build (the unit is written from the same).
struct ServiceUnit {
  std::string user;           // User=
  std::string directory;      // WorkingDirectory=, the StateDirectory=
  std::string settings_file;  // EnvironmentFile=
};

[[nodiscard]] ServiceUnit installed_unit();

// One NAME=VALUE of an environment file, with the line it starts on.
struct EnvironmentAssignment {
  std::string name;
  std::string value;
  std::size_t line = 0;
  friend bool operator==(const EnvironmentAssignment&, const EnvironmentAssignment&) = default;
};

// The assignments of an environment file read as systemd reads
// EnvironmentFile=: lines starting with # or ; and lines without "=" are
// skipped; white space around the name and the value is dropped; a value may
// be quoted ("..." with \\ \" \$ \` escapes, '...' as written, and quoted
// and unquoted parts joined); a backslash at a line's end continues the line;
// outside quotes a backslash keeps the next character. Names are given as
// written: systemd ignores an assignment whose name is not letters, digits
// and "_" (not first a digit).
[[nodiscard]] std::vector<EnvironmentAssignment> parse_environment_file(std::string_view text);

// Becomes the unit's process: reads its settings file (missing is no
// settings, as EnvironmentFile=- takes it), replaces the environment with
// systemd's for a service of that user (PATH, HOME, USER, LOGNAME, SHELL)
// and the file's variables (NO_COLOR is kept: it only shapes the table),
// applies PrivateTmp= and ProtectHome= in a mount namespace of its own, and
// enters the working directory as that user with its groups and umask 0077.
// Needs root, or to be that user already (then the mounts are left out).
// The strings are the notes of what could not be done as the unit does it;
// the error is why the check cannot run so.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> enter_service(const ServiceUnit& unit);

}  // namespace check

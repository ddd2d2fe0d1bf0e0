/*
 * Parses environment files and turns the running process into one like the service's.
 * enter_service looks up the user, reads the settings file, makes the mounts, replaces the
 * environment, gives up root and enters the working directory. The order matters: the early steps
 * may need root, while the last must meet the user's own rights. parse_environment_file walks the
 * text once as a state machine and accepts any name; enter_service then turns bad names into
 * notes. Nothing is undone on failure, so an error can leave the process partly changed.
 */
#include "check/service.h"

#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "check/service_unit.h"
#include "config/text_file.h"

namespace check {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Compares plain ASCII ranges, so the locale has no say. "_A1" passes; "1A" and the empty name do
// not.
bool valid_name(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  const auto is_name_char = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  };
  return std::all_of(name.begin(), name.end(), is_name_char);
}

std::string os_error(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

// The mounts of PrivateTmp=yes and ProtectHome=yes: a fresh /tmp and
// /var/tmp, and /home, /root and /run/user empty and inaccessible.
std::optional<std::string> apply_unit_mounts() {
  // Gives the process its own mount namespace, so the mounts below do not cover the directories of
  // the whole system.
  if (::unshare(CLONE_NEWNS) != 0) return "unshare: " + os_error(errno);
  // Must come before the other mounts: while "/" is shared, as systemd sets it up, they would
  // spread back to the parent namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "/: " + os_error(errno);
  for (const char* path : {"/tmp", "/var/tmp"}) {
    struct stat st {};
    // A path that does not exist needs no hiding and is skipped.
    if (::stat(path, &st) != 0) continue;
    if (::mount("tmpfs", path, "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0)
      return std::string(path) + ": " + os_error(errno);
  }
  for (const char* path : {"/home", "/root", "/run/user"}) {
    struct stat st {};
    if (::stat(path, &st) != 0) continue;
    // Mode 000 shuts out the service's user once root is given up; root itself would pass such a
    // mode.
    if (::mount("tmpfs", path, "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC | MS_RDONLY, "mode=000") != 0)
      return std::string(path) + ": " + os_error(errno);
  }
  return std::nullopt;
}

}  // namespace

ServiceUnit installed_unit() { return {unit::user, unit::directory, unit::settings_file}; }

std::vector<EnvironmentAssignment> parse_environment_file(std::string_view text) {
  // A closing quote leads back to pre_value and not to value. So 'a' "b" gives ab: the parts join,
  // and white space between them is dropped.
  enum class State {
    pre_key,
    key,
    pre_value,
    value,
    value_escape,
    single_quote,
    double_quote,
    double_quote_escape,
    comment,
    comment_escape
  };
  std::vector<EnvironmentAssignment> assignments;
  State state = State::pre_key;
  std::string key, value;
  std::size_t line = 1, key_line = 1;
  std::size_t value_end = 0;  // the unquoted value's end without trailing white space
  // Ends an assignment. Cutting at value_end drops trailing white space: "a b" and two spaces have
  // a value_end of 3. The clears make the moved-from strings empty again for the next assignment.
  const auto emit = [&] {
    value.resize(value_end);
    while (!key.empty() && is_space(key.back())) key.pop_back();
    assignments.push_back({std::move(key), std::move(value), key_line});
    key.clear();
    value.clear();
    value_end = 0;
  };
  for (const char c : text) {
    switch (state) {
      case State::pre_key:
        if (c == '#' || c == ';') {
          state = State::comment;
        } else if (!is_space(c)) {
          state = State::key;
          // Fixed at the first character of the name, so a value that runs over several lines is
          // reported where it starts.
          key_line = line;
          key += c;
        }
        break;
      case State::key:
        if (c == '\n') {
          key.clear();  // a line without "=" is skipped
          state = State::pre_key;
        } else if (c == '=') {
          state = State::pre_value;
        } else {
          key += c;
        }
        break;
      case State::pre_value:
        if (c == '\n') {
          emit();
          state = State::pre_key;
        } else if (c == '\'') {
          state = State::single_quote;
        } else if (c == '"') {
          state = State::double_quote;
        } else if (c == '\\') {
          state = State::value_escape;
        } else if (!is_space(c)) {
          value += c;
          value_end = value.size();
          state = State::value;
        }
        break;
      case State::value:
        if (c == '\n') {
          emit();
          state = State::pre_key;
        } else if (c == '\\') {
          state = State::value_escape;
        } else {
          value += c;
          if (!is_space(c)) value_end = value.size();
        }
        break;
      case State::value_escape:
        // An escaped line feed adds nothing, which joins the lines. Any other character is kept
        // and moves value_end, so an escaped space survives at the end.
        if (c != '\n') {
          value += c;
          value_end = value.size();
        }
        state = State::value;
        break;
      case State::single_quote:
        if (c == '\'') {
          // Takes in everything up to the closing quote, so white space inside quotes is kept.
          value_end = value.size();
          state = State::pre_value;
        } else {
          value += c;
        }
        break;
      case State::double_quote:
        if (c == '"') {
          value_end = value.size();
          state = State::pre_value;
        } else if (c == '\\') {
          state = State::double_quote_escape;
        } else {
          value += c;
        }
        break;
      case State::double_quote_escape:
        // Only these four lose their backslash. Before another character it stays, so \t remains
        // two characters; before a line feed both vanish.
        if (c == '"' || c == '\\' || c == '`' || c == '$') {
          value += c;
        } else if (c != '\n') {
          value += '\\';
          value += c;
        }
        state = State::double_quote;
        break;
      case State::comment:
        // A backslash at the end of a comment carries it on: comment_escape swallows the line
        // feed, and the next line is comment too.
        if (c == '\\') state = State::comment_escape;
        if (c == '\n') state = State::pre_key;
        break;
      case State::comment_escape:
        state = State::comment;
        break;
    }
    // Counted after the switch and in every state, so line feeds within quotes and comments count
    // as well.
    if (c == '\n') ++line;
  }
  // The last line may lack its line feed. An assignment is emitted if its "=" was seen; a bare
  // name is dropped.
  if (state != State::pre_key && state != State::key && state != State::comment &&
      state != State::comment_escape)
    emit();
  return assignments;
}

std::expected<std::vector<std::string>, std::string> enter_service(const ServiceUnit& unit) {
  using Failure = std::unexpected<std::string>;
  std::vector<std::string> notes;
  // The entry lies in storage that later lookups may overwrite, so the needed members are copied
  // below.
  const passwd* entry = ::getpwnam(unit.user.c_str());
  if (entry == nullptr)
    return Failure("the service's user " + unit.user +
                   " does not exist (the package makes it: systemd-sysusers feedposter.conf)");
  const uid_t uid = entry->pw_uid;
  const gid_t gid = entry->pw_gid;
  const std::string name = entry->pw_name, home = entry->pw_dir, shell = entry->pw_shell;
  const bool root = ::geteuid() == 0;
  if (!root && ::geteuid() != uid)
    return Failure("--service runs the check as the service's user " + unit.user + ": run it as root (sudo)");

  // The settings file, as systemd reads it (as root) before the user is entered.
  std::vector<EnvironmentAssignment> assignments;
  // Read before the mounts and the change of user, since either could put the file out of reach.
  if (auto text = read_text_file(unit.settings_file); text) {
    for (auto& assignment : parse_environment_file(*text)) {
      if (valid_name(assignment.name))
        assignments.push_back(std::move(assignment));
      else
        notes.push_back(unit.settings_file + " line " + std::to_string(assignment.line) + ": \"" +
                        assignment.name + "\" is not a variable name; systemd ignores the line");
    }
  } else if (text.error().kind == ReadError::Kind::os && text.error().code == ENOENT) {
    notes.push_back(unit.settings_file + " does not exist: the service runs without its settings");
  } else {
    return Failure(unit.settings_file + " could not be read: " + text.error().one_line());
  }

  if (root) {
    // Needs root, so it comes before setuid. A failure is only a note, and the check goes on with
    // the directories as they are.
    if (auto failed = apply_unit_mounts())
      notes.push_back("PrivateTmp= and ProtectHome= not applied (" + *failed +
                      "): files under /tmp, /var/tmp, /home, /root and /run/user are seen as outside the "
                      "service");
  } else {
    notes.emplace_back("run as " + unit.user +
                       ": PrivateTmp= and ProtectHome= not applied (they need root): files under /tmp, "
                       "/var/tmp, /home, /root and /run/user are seen as outside the service");
  }

  // getenv points into the environment that clearenv empties, so the value is copied first.
  const char* no_color = std::getenv("NO_COLOR");
  const std::optional<std::string> keep_no_color =
      no_color ? std::optional<std::string>(no_color) : std::nullopt;
  ::clearenv();
  ::setenv("PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin", 1);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("USER", name.c_str(), 1);
  ::setenv("LOGNAME", name.c_str(), 1);
  ::setenv("SHELL", shell.c_str(), 1);
  // Set after the defaults and overwriting them: the file may replace PATH, and the last of
  // several equal names wins. NO_COLOR comes later still, so the caller's value beats the file's.
  for (const auto& assignment : assignments) ::setenv(assignment.name.c_str(), assignment.value.c_str(), 1);
  if (keep_no_color) ::setenv("NO_COLOR", keep_no_color->c_str(), 1);

  if (root) {
    // Groups go first and the user last: after setuid the process may no longer change its groups.
    // Called as root, setuid also replaces the saved id, so there is no way back.
    if (::initgroups(name.c_str(), gid) != 0) return Failure("initgroups " + name + ": " + os_error(errno));
    if (::setgid(gid) != 0) return Failure("setgid: " + os_error(errno));
    if (::setuid(uid) != 0) return Failure("setuid: " + os_error(errno));
  }
  ::umask(0077);
  // Done as the new user, so a directory closed to that user fails here too.
  if (::chdir(unit.directory.c_str()) != 0)
    return Failure("the working directory " + unit.directory + " cannot be entered as " + unit.user + ": " +
                   os_error(errno) + "; the service would not start");
  return notes;
}

}  // namespace check

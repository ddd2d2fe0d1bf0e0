/*
 * Keeps one login token in a JSON file between runs. Reading goes from the file's metadata to its
 * content: type, owner and mode are checked first, then the JSON, then whether the record matches
 * the instance and account. Failures come back as finished warning lines rather than errors, so a
 * caller can always fall back to a login.
 */
#include "driver/token_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "config/text_file.h"
#include "driver/console.h"
#include "driver/file_access.h"
#include "json/reader.h"
#include "json/writer.h"

namespace {

const std::string file_name(token_file_name);

// Drops the file type bits and pads to four octal digits: 0100644 & 07777 gives "0644". The
// largest result, "7777", fits the buffer with its terminator.
std::string mode_text(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

}  // namespace

TokenFileLookup read_kept_token(std::string_view instance, std::string_view username, unsigned bot_user) {
  const std::string ignored = "; it is not used, and a login replaces it";
  struct stat st {};
  // lstat examines a symbolic link itself, not its target, so a link fails the regular file test
  // below.
  if (::lstat(file_name.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    // Saved at once, since building the message may change errno.
    const int code = errno;
    return {std::nullopt, file_name + " could not be examined: " +
                              ReadError{ReadError::Kind::os, code}.one_line() + ignored};
  }
  if (!S_ISREG(st.st_mode)) return {std::nullopt, file_name + " is not a regular file" + ignored};
  // 077 covers the group and other bits: 0640 & 077 is 040 and is turned down, while 0600 and 0400
  // pass.
  if (st.st_uid != bot_user || (st.st_mode & 077) != 0)
    return {std::nullopt, file_name + " is not the bot's alone (owner " + user_text(st.st_uid) + ", mode " +
                              mode_text(st.st_mode) + "; feedposter runs as " + user_text(bot_user) + ")" +
                              ignored};
  auto text = read_text_file(file_name);
  if (!text) {
    if (auto line = access_problem(file_name, FileUse::read)) return {std::nullopt, *line + ignored};
    return {std::nullopt, file_name + " could not be read: " + text.error().one_line() + ignored};
  }
  auto kept = json::read<KeptToken>(*text);
  if (!kept || kept->jwt.empty()) return {std::nullopt, file_name + " does not hold a kept token" + ignored};
  // A token for another instance or account is an ordinary case, so neither a token nor a warning
  // is returned.
  if (kept->instance != instance || kept->username != username) return {};
  return {std::move(kept->jwt), std::nullopt};
}

std::optional<std::string> write_kept_token(std::string_view instance, std::string_view username,
                                            std::string_view jwt) {
  const KeptToken kept{std::string(instance), std::string(username), std::string(jwt)};
  // A token.json that is no regular file (a symbolic link, say) is replaced
  // itself, never written through.
  struct stat st {};
  if (::lstat(file_name.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) (void)::unlink(file_name.c_str());
  auto written = replace_private_file(file_name, json::write_pretty(kept) + "\n");
  if (written) return std::nullopt;
  const int code = written.error();
  if (auto line = access_problem(file_name, FileUse::write))
    return *line + "; the token is not kept, and the next start logs in";
  return file_name + " could not be written: " + ReadError{ReadError::Kind::os, code}.one_line() +
         "; the token is not kept, and the next start logs in";
}

void keep_for_next_start(const Settings& settings, const Secrets& secrets, const std::string& token) {
  if (!settings.keep_token) return;
  if (auto problem = write_kept_token(settings.instance_url, secrets.lemmy.username, token))
    report(*problem, Severity::warning);
}

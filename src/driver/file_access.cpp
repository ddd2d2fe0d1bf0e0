/*
 * Explains in one line why the effective user may not use a file, or returns nothing when
 * permissions are not the reason. access_problem runs its checks in order, the search right on the
 * working directory first, and denied words a refusal from the owner, group and mode it reads with
 * stat.
 */
#include "driver/file_access.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

std::string user_name(uid_t uid) {
  if (const passwd* entry = ::getpwuid(uid)) return entry->pw_name;
  return "uid " + std::to_string(uid);
}

std::string group_name(gid_t gid) {
  if (const group* entry = ::getgrgid(gid)) return entry->gr_name;
  return "gid " + std::to_string(gid);
}

std::string ownership_text(const std::string& what, const struct stat& st) {
  // The mask leaves four octal digits at most: a regular file's 0100600 becomes 0600, which fits
  // with its terminator.
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return what + ": owner " + user_name(st.st_uid) + ", group " + group_name(st.st_gid) + ", mode " + mode +
         "; feedposter runs as " + user_text(::geteuid());
}

// The line for `path` when the effective user lacks `want` on it.
std::optional<std::string> denied(const std::string& path, const std::string& what, int want,
                                  std::string_view verb) {
  // AT_EACCESS tests the effective ids, the ones that opening a file goes by. Errors other than
  // EACCES, such as a file that does not exist, are not a matter of permissions.
  if (::faccessat(AT_FDCWD, path.c_str(), want, AT_EACCESS) == 0 || errno != EACCES) return std::nullopt;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return ownership_text(what, st) + ", which may not " + std::string(verb);
}

// "the working directory /var/lib/feedposter".
std::string working_directory() {
  char path[4096];
  if (::getcwd(path, sizeof path) == nullptr) return "the working directory";
  return std::string("the working directory ") + path;
}

}  // namespace

std::string user_text(unsigned uid) {
  if (const passwd* entry = ::getpwuid(uid))
    return std::string(entry->pw_name) + " (uid " + std::to_string(uid) + ")";
  return "uid " + std::to_string(uid);
}

std::optional<std::string> access_problem(const std::string& path, FileUse use) {
  // A file in a directory that cannot be searched cannot be examined: the
  // directory is the reason.
  if (auto line = denied(".", working_directory(), X_OK, "enter it")) return line;
  if (use == FileUse::read) return denied(path, path, R_OK, "read it");
  return denied(".", working_directory(), W_OK | X_OK, "create files in it");
}

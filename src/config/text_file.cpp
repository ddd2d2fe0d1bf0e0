#include "config/text_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include "encoding/utf8.h"

namespace {

// Closes a descriptor on every way out.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The directory part of a path ("." when there is none).
std::string directory_of(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The file a chain of symbolic links ends at; the path itself when it is no link.
std::string link_target(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    char buf[PATH_MAX];
    ssize_t n = ::readlink(current.c_str(), buf, sizeof buf);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof buf) return current;
    std::string target(buf, static_cast<std::size_t>(n));
    if (target.starts_with('/')) {
      current = std::move(target);
    } else {
      current = directory_of(current).append("/").append(target);
    }
  }
  return current;
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::string_view error_kind_name(int code) {
  switch (code) {
    case ENOENT:
      return "NotFound";
    case EACCES:
    case EPERM:
      return "PermissionDenied";
    case EISDIR:
      return "IsADirectory";
    case ENOTDIR:
      return "NotADirectory";
    case EEXIST:
      return "AlreadyExists";
    case EINTR:
      return "Interrupted";
    case EINVAL:
      return "InvalidInput";
    case ENOMEM:
      return "OutOfMemory";
    case ENOSPC:
      return "StorageFull";
    case EROFS:
      return "ReadOnlyFilesystem";
    case ELOOP:
      return "FilesystemLoop";
    case ENAMETOOLONG:
      return "InvalidFilename";
    case EBUSY:
      return "ResourceBusy";
    case EFBIG:
      return "FileTooLarge";
    case EDQUOT:
      return "FilesystemQuotaExceeded";
    default:  // EMFILE and ENFILE among them
      return "Uncategorized";
  }
}

std::string ReadError::description() const {
  if (kind == Kind::invalid_utf8)
    return "Error {\n    kind: InvalidData,\n    message: \"stream did not contain valid UTF-8\",\n}";
  if (kind == Kind::not_regular)
    return "Error {\n    kind: InvalidInput,\n    message: \"not a regular file\",\n}";
  if (kind == Kind::too_large)
    return "Error {\n    kind: FileTooLarge,\n    message: \"file is larger than 16 MiB\",\n}";
  if (kind == Kind::dangling_link)
    return "Error {\n    kind: NotFound,\n    message: \"a symbolic link to a file that does not exist\",\n}";
  return "Os {\n    code: " + std::to_string(code) + ",\n    kind: " + std::string(error_kind_name(code)) +
         ",\n    message: " + quoted(std::strerror(code)) + ",\n}";
}

std::string ReadError::one_line() const {
  if (kind == Kind::invalid_utf8) return "stream did not contain valid UTF-8";
  if (kind == Kind::not_regular) return "not a regular file";
  if (kind == Kind::too_large) return "file is larger than 16 MiB";
  if (kind == Kind::dangling_link) return "a symbolic link to a file that does not exist";
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

std::expected<std::string, ReadError> read_text_file(const std::string& path) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; regular files
  // ignore it.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.fd < 0) return std::unexpected(ReadError{ReadError::Kind::os, errno});
  std::string text;
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0) return std::unexpected(ReadError{ReadError::Kind::os, errno});
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
    return std::unexpected(ReadError{ReadError::Kind::not_regular, 0});
  if (S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) > max_file_bytes)
    return std::unexpected(ReadError{ReadError::Kind::too_large, 0});
  if (S_ISREG(st.st_mode) && st.st_size > 0) text.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(ReadError{ReadError::Kind::os, errno});
    }
    if (n == 0) break;
    if (text.size() + static_cast<std::size_t>(n) > max_file_bytes)
      return std::unexpected(ReadError{ReadError::Kind::too_large, 0});
    text.append(buf, static_cast<std::size_t>(n));
  }
  if (!encoding::is_valid_utf8(text)) return std::unexpected(ReadError{ReadError::Kind::invalid_utf8, 0});
  return text;
}

std::expected<bool, ReadError> file_exists(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return true;
  const int code = errno;
  if (code != ENOENT) return std::unexpected(ReadError{ReadError::Kind::os, code});
  if (::lstat(path.c_str(), &st) == 0) return std::unexpected(ReadError{ReadError::Kind::dangling_link, 0});
  return false;
}

namespace {

// The one name a temporary copy of `target` ever has on disk.
std::string temporary_name(const std::string& target) { return target + ".tmp"; }

// The fallback below names its temporary file TARGET.tmp-XXXXXX (mkstemp's
// six letters and digits), and an interrupted save leaves it behind. Removes
// them: regular files of this user only, so a look-alike name of someone
// else's or a directory is left alone.
void remove_old_temporaries(const std::string& target) {
  const std::string dir = directory_of(target);
  const auto slash = target.rfind('/');
  const std::string prefix = (slash == std::string::npos ? target : target.substr(slash + 1)) + ".tmp-";
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) continue;
    const std::string_view suffix = name.substr(prefix.size());
    if (!std::ranges::all_of(suffix, [](unsigned char c) { return std::isalnum(c) != 0; })) continue;
    const std::string file(name);
    struct stat st {};
    if (::fstatat(::dirfd(d), file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    ::unlinkat(::dirfd(d), file.c_str(), 0);
  }
  ::closedir(d);
}

// The owner a replacing file takes over; none: the process's own.
struct Owner {
  bool keep = false;
  uid_t uid = 0;
  gid_t gid = 0;
};

// Writes `text` to `fd`, sets `owner` and `mode` and flushes the file to disk.
int fill(int fd, std::string_view text, mode_t mode, const Owner& owner) {
  if (owner.keep && ::fchown(fd, owner.uid, owner.gid) != 0) return errno;
  if (::fchmod(fd, mode) != 0) return errno;
  if (!write_all(fd, text)) return errno;
  if (::fsync(fd) != 0) return errno;
  return 0;
}

// The file that replaces `target`, complete and on disk under the name
// `temp`, or an errno. An unnamed file (O_TMPFILE) gets its name only once
// it is complete, so an interrupted save leaves nothing behind or, between
// the link and the rename, the one file `temp`, which the next save removes.
// Without O_TMPFILE (file systems that lack it, no /proc for the link) the
// file is written under `temp` directly. When something that cannot be
// removed holds the name `temp` (a directory, say), `temp` becomes a unique
// TARGET.tmp-XXXXXX, which the next save removes, so saving still works.
int write_temporary(const std::string& dir, std::string& temp, std::string_view text, mode_t mode,
                    const Owner& owner) {
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) {
    std::string unique = temp + "-XXXXXX";
    Fd named(::mkostemp(unique.data(), O_CLOEXEC));
    if (named.fd < 0) return errno;
    temp = std::move(unique);
    if (int err = fill(named.fd, text, mode, owner); err != 0) return err;
    return ::close(named.release()) == 0 ? 0 : errno;
  }
  Fd unnamed(::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  if (unnamed.fd >= 0) {
    if (int err = fill(unnamed.fd, text, mode, owner); err != 0) return err;
    const std::string self = "/proc/self/fd/" + std::to_string(unnamed.fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0)
      return ::close(unnamed.release()) == 0 ? 0 : errno;
  }
  Fd named(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (named.fd < 0) return errno;
  if (int err = fill(named.fd, text, mode, owner); err != 0) return err;
  return ::close(named.release()) == 0 ? 0 : errno;
}

}  // namespace

namespace {

std::expected<void, int> replace(const std::string& path, std::string_view text,
                                 std::optional<unsigned> fixed_mode) {
  const std::string target = link_target(path);
  const std::string dir = directory_of(target);
  std::string temp = temporary_name(target);
  remove_old_temporaries(target);
  // Keep the permissions of the file being replaced; a new file gets 0666
  // less the umask, as open(2) would give it. Run as root, keep its owner
  // too: a run by hand as root must not leave the bot's user a file it can
  // no longer read.
  struct stat st {};
  mode_t mode;
  Owner owner;
  if (::stat(target.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
    owner = {::geteuid() == 0 && (st.st_uid != 0 || st.st_gid != 0), st.st_uid, st.st_gid};
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  // A secret's file is the writer's alone, whoever had it before.
  if (fixed_mode) {
    mode = static_cast<mode_t>(*fixed_mode);
    owner.keep = false;
  }
  auto fail = [&](int code) -> std::expected<void, int> {
    ::unlink(temp.c_str());
    return std::unexpected(code);
  };
  if (int err = write_temporary(dir, temp, text, mode, owner); err != 0) return fail(err);
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno);
  // The rename is durable once the directory is on disk.
  Fd dirfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirfd.fd >= 0) ::fsync(dirfd.fd);
  return {};
}

}  // namespace

std::expected<void, int> replace_file(const std::string& path, std::string_view text) {
  return replace(path, text, std::nullopt);
}

std::expected<void, int> replace_private_file(const std::string& path, std::string_view text) {
  return replace(path, text, 0600);
}

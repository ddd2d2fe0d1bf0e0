#include "config/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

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
    current = target.starts_with('/') ? target : directory_of(current) + "/" + target;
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
    case ENOENT: return "NotFound";
    case EACCES:
    case EPERM: return "PermissionDenied";
    case EISDIR: return "IsADirectory";
    case ENOTDIR: return "NotADirectory";
    case EEXIST: return "AlreadyExists";
    case EINTR: return "Interrupted";
    case EINVAL: return "InvalidInput";
    case ENOMEM: return "OutOfMemory";
    case ENOSPC: return "StorageFull";
    case EROFS: return "ReadOnlyFilesystem";
    case ELOOP: return "FilesystemLoop";
    case ENAMETOOLONG: return "InvalidFilename";
    case EBUSY: return "ResourceBusy";
    case EFBIG: return "FileTooLarge";
    case EDQUOT: return "FilesystemQuotaExceeded";
    case EMFILE:
    case ENFILE: return "Uncategorized";
    default: return "Uncategorized";
  }
}

std::string ReadError::description() const {
  if (kind == Kind::invalid_utf8)
    return "Error {\n    kind: InvalidData,\n    message: \"stream did not contain valid UTF-8\",\n}";
  return "Os {\n    code: " + std::to_string(code) + ",\n    kind: " + std::string(error_kind_name(code)) +
         ",\n    message: " + quoted(std::strerror(code)) + ",\n}";
}

std::string ReadError::one_line() const {
  if (kind == Kind::invalid_utf8) return "stream did not contain valid UTF-8";
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

std::expected<std::string, ReadError> read_text_file(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.fd < 0) return std::unexpected(ReadError{ReadError::Kind::os, errno});
  std::string text;
  struct stat st {};
  if (::fstat(fd.fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) text.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(ReadError{ReadError::Kind::os, errno});
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  if (!encoding::is_valid_utf8(text)) return std::unexpected(ReadError{ReadError::Kind::invalid_utf8, 0});
  return text;
}

std::expected<void, int> replace_file(const std::string& path, std::string_view text) {
  const std::string target = link_target(path);
  const std::string dir = directory_of(target);
  std::string temp = target + ".tmp-XXXXXX";
  Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.fd < 0) return std::unexpected(errno);
  auto fail = [&](int code) -> std::expected<void, int> {
    ::unlink(temp.c_str());
    return std::unexpected(code);
  };
  // Keep the permissions of the file being replaced; a new file gets 0644
  // less the umask, as open(2) would give it.
  struct stat st {};
  mode_t mode;
  if (::stat(target.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  if (::fchmod(fd.fd, mode) != 0) return fail(errno);
  if (!write_all(fd.fd, text)) return fail(errno);
  if (::fsync(fd.fd) != 0) return fail(errno);
  if (::close(fd.release()) != 0) return fail(errno);
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno);
  // The rename is durable once the directory is on disk.
  Fd dirfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirfd.fd >= 0) ::fsync(dirfd.fd);
  return {};
}

#pragma once
// Whole-file reading and replacing for the program's JSON files.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

// The largest file the program reads: its JSON files are far smaller, and a
// larger one is refused before it is read, never held in memory.
inline constexpr std::size_t max_file_bytes = std::size_t{16} << 20;

// Why a file could not be read: an operating-system error, bytes that are not
// UTF-8, a file that is no regular file or directory (a FIFO, a device, a
// socket), which the program never waits on, a file over max_file_bytes, or a
// symbolic link to nothing (the file it names may be on a volume that is not
// there yet: starting over without it would lose what it holds).
struct ReadError {
  enum class Kind : std::uint8_t { os, invalid_utf8, not_regular, too_large, dangling_link } kind = Kind::os;
  int code = 0;  // errno, for Kind::os

  // The multi-line description that follows the read-failure message, e.g.
  //   Os {
  //       code: 2,
  //       kind: NotFound,
  //       message: "No such file or directory",
  //   }
  [[nodiscard]] std::string description() const;
  // One line: "No such file or directory (os error 2)",
  // "stream did not contain valid UTF-8", "not a regular file", "file is larger
  // than 16 MiB" or "a symbolic link to a file that does not exist".
  [[nodiscard]] std::string one_line() const;
};

// The name of the error kind of an errno value ("NotFound", "PermissionDenied", ...).
[[nodiscard]] std::string_view error_kind_name(int code);

// Reads the whole file as UTF-8 text; a directory fails as read(2) fails on it.
// A file over max_file_bytes fails without being read (or, growing while it is
// read, once that much has been read).
[[nodiscard]] std::expected<std::string, ReadError> read_text_file(const std::string& path);

// Whether `path` names a file: false only when nothing is there, neither a
// file nor a symbolic link. A link to nothing, and a path that cannot be
// examined (a link loop, a directory that cannot be searched), are failures.
[[nodiscard]] std::expected<bool, ReadError> file_exists(const std::string& path);

// Replaces the content of `path` with `text` so that a crash at any moment
// leaves either the old or the new content: writes a temporary file in the
// same directory, flushes it to disk, renames it over `path` and flushes the
// directory. The temporary file is unnamed until complete where the file
// system allows (O_TMPFILE) and is then called PATH.tmp; an interrupted save
// leaves at most that one file, which the next save removes, as it removes
// the PATH.tmp-XXXXXX files of the mkstemp fallback. When `path` is a symbolic
// link, the file it points to is replaced and the link stays. Returns the
// errno of the first failure. Run as root, the replaced file keeps its owner
// and group as well as its mode.
[[nodiscard]] std::expected<void, int> replace_file(const std::string& path, std::string_view text);

// replace_file() for a file that holds a secret: the new content has mode
// 0600 and the process's user as its owner, whatever the file had before.
[[nodiscard]] std::expected<void, int> replace_private_file(const std::string& path, std::string_view text);

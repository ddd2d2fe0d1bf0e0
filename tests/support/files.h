#pragma once
// File helpers of the test suite: the data folder, whole-file reads and
// writes, and scratch directories.
#include <filesystem>
#include <string>
#include <string_view>

namespace test_support {

// tests/data of this source tree.
[[nodiscard]] const std::filesystem::path& data_dir();

// The whole file; "" when it cannot be read.
[[nodiscard]] std::string slurp(const std::filesystem::path& path);

// Written beside and renamed, so a server reading it never sees half a file.
void write_file(const std::filesystem::path& path, std::string_view bytes);

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace test_support

// read KIND [FILE]: reads a document (the file, or standard input) by the
// program's rules and prints the result; the status is 0 whatever the outcome.
#include <cerrno>
#include <cstdio>
#include <string>

#include "config/text_file.h"
#include "probe.h"
#include "read_kinds.h"

namespace {

int usage() {
  std::fputs("usage: feedposter-probe read KIND [FILE]\nKIND:", stderr);
  for (const auto& k : read_kinds()) std::fprintf(stderr, " %.*s", int(k.name.size()), k.name.data());
  std::fputs("\n", stderr);
  return 2;
}

}  // namespace

int probe_read(ProbeArgs args) {
  if (args.empty() || args.size() > 2) return usage();
  std::string bytes;
  if (args.size() == 2) {
    // Raw bytes: the kind decides how they are taken.
    FILE* f = std::fopen(args[1], "rb");
    if (!f) {
      std::printf("READ-ERROR: %s\n", ReadError{ReadError::Kind::os, errno}.one_line().c_str());
      return 0;
    }
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
    int error = std::ferror(f) ? errno : 0;
    std::fclose(f);
    if (error != 0) {
      std::printf("READ-ERROR: %s\n", ReadError{ReadError::Kind::os, error}.one_line().c_str());
      return 0;
    }
  } else {
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, stdin)) > 0;) bytes.append(buf, n);
  }
  std::string out = run_read_kind(args[0], bytes);
  if (out.empty()) return usage();
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

// read KIND [FILE]: reads a document (the file, or standard input) by the
// program's rules and prints the result; the status is 0 whatever the outcome.
// A file is read as the program reads its files (whole, UTF-8); bytes that are
// not UTF-8 come through standard input.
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
    auto text = read_text_file(args[1]);
    if (!text) {
      std::printf("READ-ERROR: %s\n", text.error().one_line().c_str());
      return 0;
    }
    bytes = std::move(*text);
  } else {
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, stdin)) > 0;) bytes.append(buf, n);
  }
  std::string out = run_read_kind(args[0], bytes);
  if (out.empty()) return usage();
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

// read KIND [FILE]: reads a document (the file, or standard input) by the
// program's rules and prints the result; the status is 0 whatever the outcome.
// The file of a file kind (Secrets, Config, PrevPosts) is read as the program
// reads its files (whole, UTF-8); the file of a response or feed kind is taken
// as raw bytes, as the program takes them from the network.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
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
  const auto kinds = read_kinds();
  const auto kind = std::ranges::find(kinds, args[0], &ReadKind::name);
  if (kind == kinds.end()) return usage();
  if (args.size() == 2 && kind->input == ReadInput::file) {
    auto text = read_text_file(args[1]);
    if (!text) {
      std::printf("READ-ERROR: %s\n", text.error().one_line().c_str());
      return 0;
    }
    bytes = std::move(*text);
  } else if (args.size() == 2) {
    std::ifstream in(args[1], std::ios::binary);
    if (!in) {
      std::printf("READ-ERROR: %s\n", ReadError{ReadError::Kind::os, errno}.one_line().c_str());
      return 0;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } else {
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, stdin)) > 0;) bytes.append(buf, n);
  }
  std::string out = run_read_kind(args[0], bytes);
  if (out.empty()) return usage();
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

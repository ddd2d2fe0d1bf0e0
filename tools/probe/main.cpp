// feedposter-probe: exposes the program's platform layers for conformance
// checks and debugging.
#include <cstdio>
#include <string_view>

#include "probe.h"

namespace {

struct Command {
  std::string_view name;
  int (*run)(ProbeArgs);
  std::string_view usage;
};

// main searches this table by name and takes the first match, so names must stay distinct; usage
// prints the last column, so a new row needs no other change here.
constexpr Command commands[] = {
    {"read", probe_read,
     "read KIND [FILE]   read a document by the program's rules (KIND: Secrets, Config, PrevPosts, FeedData, "
     "LoginResponse, ListCommunitiesResponse)"},
    {"url", probe_url,
     "url [BASE]         parse each line of standard input (or BASE<TAB>INPUT) and print its href or "
     "'failure'"},
    {"decode", probe_decode,
     "decode [CONTENT-TYPE]  decode standard input as a response body and write UTF-8"},
    {"get", probe_get, "get URL            one GET through the program's HTTP client"},
    {"post", probe_post, "post URL           one POST with the JSON body read from standard input"},
};

int usage() {
  std::fputs("usage: feedposter-probe COMMAND [ARGS]\n", stderr);
  // A string_view need not end in a null byte, so its length is passed as the precision, which
  // printf takes as an int.
  for (const auto& c : commands) std::fprintf(stderr, "  %.*s\n", int(c.usage.size()), c.usage.data());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string_view name = argv[1];
  // For "url BASE" argc is 3, so the command gets a span of one element; with nothing after the
  // name the span is empty.
  for (const auto& c : commands)
    if (c.name == name) return c.run(ProbeArgs(argv + 2, static_cast<std::size_t>(argc - 2)));
  return usage();
}

// decode [CONTENT-TYPE]: standard input as a response body, decoded to UTF-8 on
// standard output. Without an argument the response has no Content-Type.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "encoding/decode.h"
#include "probe.h"

int probe_decode(ProbeArgs args) {
  if (args.size() > 1) {
    std::fputs("usage: feedposter-probe decode [CONTENT-TYPE]\n", stderr);
    return 2;
  }
  std::string body;
  char buf[65536];
  std::size_t got = 0;
  while ((got = std::fread(buf, 1, sizeof buf, stdin)) > 0) body.append(buf, got);
  if (std::ferror(stdin)) {
    std::fputs("decode: cannot read standard input\n", stderr);
    return 1;
  }
  std::optional<std::string_view> content_type;
  if (!args.empty()) content_type = args[0];
  const std::string text = encoding::decode_body(body, content_type);
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    std::fputs("decode: cannot write standard output\n", stderr);
    return 1;
  }
  return 0;
}
